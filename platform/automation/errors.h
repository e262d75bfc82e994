// Exceptions that carry a failure from inside a method to its guard. The
// message texts are the platform's own, because callers see them verbatim in
// error texts and in COM error information.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/automation/hresult.h"

namespace oriel {

// General failure with an optional help context (reported in COM error info).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::uint32_t helpContext = 0)
        : std::runtime_error(message), helpContext_(helpContext) {}
    std::uint32_t helpContext() const { return helpContext_; }

private:
    std::uint32_t helpContext_;
};

// A failed OLE call; the COM boundary returns code() instead of E_UNEXPECTED
// when it is negative.
class OleError : public Error {
public:
    // The message defaults to the system text for the code.
    explicit OleError(HRESULT code);
    OleError(HRESULT code, const std::string& message) : Error(message), code_(code) {}
    HRESULT code() const { return code_; }

private:
    HRESULT code_;
};

// Text that is not a number or date.
class ConvertError : public Error {
public:
    using Error::Error;
    static ConvertError invalidInteger(std::string_view text);   // "'%s' is not a valid integer value"
    static ConvertError invalidFloat(std::string_view text);     // "'%s' is not a valid floating point value"
    static ConvertError invalidDateTime(std::string_view text);  // "'%s' is not a valid date and time"
};

// Variant type casts and array access.
class VariantError : public Error {
public:
    using Error::Error;
    // "Could not convert variant of type (%s) into type (%s)"
    static VariantError typeCast(std::string_view fromType, std::string_view toType);
    // "Overflow while converting variant of type (%s) into type (%s)"
    static VariantError overflow(std::string_view fromType, std::string_view toType);
    static VariantError badIndex();      // "Variant or safe array index out of bounds"
    static VariantError notArray();      // "Variant is not an array"
    static VariantError invalidCast();   // "Invalid variant type conversion"
    static VariantError invalidOperation();  // "Invalid variant operation"
};

// Text of a COM status code, for messages ("Unspecified error", ...).
std::string hresultMessage(HRESULT code);

}  // namespace oriel
