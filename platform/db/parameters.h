// Parameters of a query or stored procedure. A query derives its list from
// its statement text (sql_markers.h); a stored procedure, or a caller that
// builds the list explicitly, creates them with create(). Values are bound by
// position: parameter k goes to the k-th marker of the text.
//
// Binding (values are always bound, never spliced into the text):
//   - a zero-length text binds as NULL, as Oracle stores it;
//   - a non-null value binds with the type of the value: 32-bit integers as
//     int4 (wider ones int8), doubles as float8, decimals as numeric, dates as
//     timestamp, booleans as the untyped text '1'/'0', bytes as bytea; text is
//     sent untyped so that the server converts it from the context, as Oracle
//     converts implicitly ('12' compared with an integer column works);
//   - a declared string type (ftString, ...) sends any value as untyped text,
//     and a declared non-string type gives text its type (a text "12" declared
//     ftInteger binds as int4);
//   - a null binds with the declared type (ftInteger -> int4, ftDateTime ->
//     timestamp, ...), untyped when none is declared.
// When the server cannot infer the type of an untyped parameter, or finds no
// operator for a typed one (an integer compared with a text column), the
// statement is run once more with the parameter as text or untyped; a failed
// statement has no effect, so the retry is safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/value.h"
#include "platform/db/field_type.h"

namespace oriel {
class Variant;
}

namespace oriel::db {

class Parameter {
public:
    explicit Parameter(std::string name, FieldType type = ftUnknown, ParamDirection direction = pdInput,
                       int size = 0, Value value = {});

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    FieldType dataType() const { return type_; }
    void setDataType(FieldType type) { type_ = type; }
    ParamDirection direction() const { return direction_; }
    void setDirection(ParamDirection direction) { direction_ = direction; }
    int size() const { return size_; }
    void setSize(int size) { size_ = size; }
    int precision() const { return precision_; }
    void setPrecision(int precision) { precision_ = precision; }
    int numericScale() const { return scale_; }
    void setNumericScale(int scale) { scale_ = scale; }

    const Value& value() const { return value_; }
    void setValue(Value value);
    // VARIANT values as the clients send them (Empty and Null give null).
    // A name of its own: Value and Variant both convert from plain numbers.
    void setVariant(const Variant& value);
    void setNull() { setValue(Value()); }
    bool isNull() const { return value_.isNull(); }
    // Whether a value has been set (or kept from an earlier text) since the
    // parameter was made; a repeated marker left unset takes the value of
    // the first parameter of its name.
    bool assigned() const { return assigned_; }

    // Readers with the platform's conversions (null gives 0, "" or 0.0).
    std::int32_t asInteger() const;
    double asFloat() const;
    std::string asString() const;
    OleDate asDateTime() const;
    Variant asVariant() const;

private:
    friend class Parameters;
    std::string name_;
    FieldType type_;
    ParamDirection direction_;
    int size_;
    int precision_ = 0;
    int scale_ = 0;
    Value value_;
    bool assigned_ = false;
};

class Parameters {
public:
    Parameters() = default;
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;

    // Appends a parameter (the platform's CreateParameter).
    Parameter& create(std::string name, FieldType type, ParamDirection direction, int size = 0, Value value = {});
    // First parameter of that name, letters compared without regard to case.
    Parameter* find(std::string_view name);
    // As find, but DatabaseError "Parameter '%s' not found" when absent.
    Parameter& byName(std::string_view name);

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    Parameter& operator[](std::size_t index) { return *items_[index]; }
    const Parameter& operator[](std::size_t index) const { return *items_[index]; }
    void clear() { items_.clear(); }

    // Replaces the list by one parameter per name (a statement's markers);
    // a name that was in the list before keeps its value, type and direction.
    void rebuild(const std::vector<std::string>& names);

private:
    std::vector<std::unique_ptr<Parameter>> items_;
};

}  // namespace oriel::db
