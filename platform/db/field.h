// One column of an open dataset, read at the dataset's current row. Values
// stay in libpq's result and are decoded only when asked for.
//
// Name: PostgreSQL folds unquoted identifiers to lower case, Oracle to upper
// case; a column name without upper-case letters is reported upper-cased
// (patid -> PATID, ?column? -> ?COLUMN?), one with upper-case letters came
// from a quoted identifier and is kept as written.
//
// Type, from the column's PostgreSQL type:
//   int2 ftSmallint; int4 ftInteger; int8 ftLargeint; float4/float8 ftFloat;
//   numeric with scale 0 and precision <= 9 ftInteger (as Oracle NUMBER(9) is
//   read), other numeric ftFMTBcd, or ftFloat with the dataset's floats
//   option (an unconstrained numeric reports precision and scale 0: each
//   value carries its own scale); varchar/bpchar ftString with the declared length as size;
//   text, unconstrained varchar and other types read as text (name, interval,
//   uuid, ...) ftString with size 4000, Oracle's VARCHAR2 limit (values are
//   never cut); timestamp, timestamptz, date ftDateTime; time ftTime;
//   bool ftBoolean; bytea ftBlob.
//
// Reading (a null value reads as 0, "", 0.0, date 0, false):
//   asString: text as stored (UTF-8); numbers in the shortest form ("12.5",
//   not "12.50"); dates "yyyy-mm-dd hh:nn:ss", only "yyyy-mm-dd" at midnight;
//   booleans "True"/"False".
//   asInteger: numbers rounded half to even; text converted with the
//   platform's message ("'x' is not a valid integer value"), also for values
//   beyond 32 bits. asFloat, asDateTime likewise ("'x' is not a valid
//   floating point value", "'x' is not a valid date and time").
//   asValue: Integer, Double, Decimal (exact text, ftFMTBcd), Text, Date,
//   Boolean, Binary or null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/value.h"
#include "platform/db/field_type.h"

namespace oriel {
class Variant;
}

namespace oriel::db {

class Dataset;

class Field {
public:
    const std::string& name() const { return name_; }
    // Column name as the server reported it.
    const std::string& sourceName() const { return sourceName_; }
    int index() const { return column_; }
    FieldType dataType() const { return type_; }
    // Characters for strings, the scale for decimals, 0 otherwise.
    int size() const { return size_; }
    // Strings: whether size() is the column's declared length (varchar(n),
    // char(n)) rather than the nominal 4000 of an unsized text.
    bool sizeDeclared() const { return sizeDeclared_; }
    int precision() const { return precision_; }
    int scale() const { return scale_; }
    unsigned typeOid() const { return oid_; }
    const Dataset& dataset() const { return *owner_; }

    bool isNull() const;
    // The server's text of the value, without copying; empty for null.
    std::string_view text() const;

    std::string asString() const;
    std::int32_t asInteger() const;
    std::int64_t asLargeInt() const;
    double asFloat() const;
    OleDate asDateTime() const;
    bool asBoolean() const;
    Value asValue() const;
    Variant asVariant() const;

private:
    friend class Dataset;
    Field(const Dataset* owner, int column) : owner_(owner), column_(column) {}

    const Dataset* owner_;
    int column_;
    std::string name_;
    std::string sourceName_;
    FieldType type_ = ftUnknown;
    unsigned oid_ = 0;
    int size_ = 0;
    bool sizeDeclared_ = false;
    int precision_ = 0;
    int scale_ = 0;
};

// The reported name for a server column name (see above).
std::string oracleColumnName(std::string_view serverName);

}  // namespace oriel::db
