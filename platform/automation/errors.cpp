#include "platform/automation/errors.h"

#include <cstdio>

namespace oriel {
namespace {

std::string quoted(std::string_view format_prefix, std::string_view text, std::string_view suffix) {
    std::string s(format_prefix);
    s += text;
    s += suffix;
    return s;
}

}  // namespace

OleError::OleError(HRESULT code) : Error(hresultMessage(code)), code_(code) {}

ConvertError ConvertError::invalidInteger(std::string_view text) {
    return ConvertError(quoted("'", text, "' is not a valid integer value"));
}
ConvertError ConvertError::invalidFloat(std::string_view text) {
    return ConvertError(quoted("'", text, "' is not a valid floating point value"));
}
ConvertError ConvertError::invalidDateTime(std::string_view text) {
    return ConvertError(quoted("'", text, "' is not a valid date and time"));
}

VariantError VariantError::typeCast(std::string_view fromType, std::string_view toType) {
    return VariantError("Could not convert variant of type (" + std::string(fromType) + ") into type (" +
                        std::string(toType) + ")");
}
VariantError VariantError::overflow(std::string_view fromType, std::string_view toType) {
    return VariantError("Overflow while converting variant of type (" + std::string(fromType) +
                        ") into type (" + std::string(toType) + ")");
}
VariantError VariantError::badIndex() { return VariantError("Variant or safe array index out of bounds"); }
VariantError VariantError::notArray() { return VariantError("Variant is not an array"); }
VariantError VariantError::invalidCast() { return VariantError("Invalid variant type conversion"); }
VariantError VariantError::invalidOperation() { return VariantError("Invalid variant operation"); }

std::string hresultMessage(HRESULT code) {
    switch (code) {
    case S_OK: return "The operation completed successfully.";
    case S_FALSE: return "Incorrect function.";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_OUTOFMEMORY: return "Not enough storage is available to complete this operation.";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation (or class object is remote)";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case SELFREG_E_TYPELIB: return "Failed to register the type library";
    case SELFREG_E_CLASS: return "Failed to register the class";
    case DISP_E_UNKNOWNINTERFACE: return "Unknown interface.";
    case DISP_E_MEMBERNOTFOUND: return "Member not found.";
    case DISP_E_PARAMNOTFOUND: return "Parameter not found.";
    case DISP_E_TYPEMISMATCH: return "Type mismatch.";
    case DISP_E_UNKNOWNNAME: return "Unknown name.";
    case DISP_E_NONAMEDARGS: return "No named arguments.";
    case DISP_E_BADVARTYPE: return "Bad variable type.";
    case DISP_E_EXCEPTION: return "Exception occurred.";
    case DISP_E_OVERFLOW: return "Out of present range.";
    case DISP_E_BADINDEX: return "Invalid index.";
    case DISP_E_ARRAYISLOCKED: return "Memory is locked.";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters.";
    case DISP_E_PARAMNOTOPTIONAL: return "Parameter not optional.";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "OLE error %08X", static_cast<unsigned>(code));
    return buf;
}

}  // namespace oriel
