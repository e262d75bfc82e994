// A database or packet value inside the server: text is UTF-8, dates are OLE
// dates. VARIANT is the boundary form (see variant.h for the conversions).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace oriel {

// Days since 1899-12-30; the fraction is the time of day.
struct OleDate {
    double days = 0;
    friend bool operator==(const OleDate&, const OleDate&) = default;
};

// An exact decimal number kept as its canonical text ("-12.50" stays
// "-12.50"), for columns read without the floats option.
struct Decimal {
    std::string text;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

using Bytes = std::vector<std::uint8_t>;

class Value {
public:
    enum class Kind { Null, Integer, Double, Decimal, Text, Date, Boolean, Binary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : data_(std::int64_t{v}) {}
    Value(std::int64_t v) : data_(v) {}
    Value(double v) : data_(v) {}
    Value(Decimal v) : data_(std::move(v)) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(OleDate v) : data_(v) {}
    Value(bool v) : data_(v) {}
    Value(Bytes v) : data_(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    std::int64_t integer() const { return std::get<std::int64_t>(data_); }
    double real() const { return std::get<double>(data_); }
    const Decimal& decimal() const { return std::get<Decimal>(data_); }
    const std::string& text() const { return std::get<std::string>(data_); }
    OleDate date() const { return std::get<OleDate>(data_); }
    bool boolean() const { return std::get<bool>(data_); }
    const Bytes& binary() const { return std::get<Bytes>(data_); }

    friend bool operator==(const Value&, const Value&) = default;

private:
    // The order of the alternatives is the order of Kind.
    std::variant<std::monostate, std::int64_t, double, Decimal, std::string, OleDate, bool, Bytes> data_;
};

}  // namespace oriel
