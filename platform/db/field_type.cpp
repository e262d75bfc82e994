#include "platform/db/field_type.h"

#include <array>

namespace oriel::db {
namespace {

constexpr std::array<std::string_view, kFieldTypeCount> kNames = {
    "ftUnknown",    "ftString",    "ftSmallint",  "ftInteger",   "ftWord",        "ftBoolean",     "ftFloat",
    "ftCurrency",   "ftBCD",       "ftDate",      "ftTime",      "ftDateTime",    "ftBytes",       "ftVarBytes",
    "ftAutoInc",    "ftBlob",      "ftMemo",      "ftGraphic",   "ftFmtMemo",     "ftParadoxOle",  "ftDBaseOle",
    "ftTypedBinary", "ftCursor",   "ftFixedChar", "ftWideString", "ftLargeint",   "ftADT",         "ftArray",
    "ftReference",  "ftDataSet",   "ftOraBlob",   "ftOraClob",   "ftVariant",     "ftInterface",   "ftIDispatch",
    "ftGuid",       "ftTimeStamp", "ftFMTBcd"};

}  // namespace

std::optional<FieldType> fieldTypeFromCode(int code) {
    if (code < 0 || code >= kFieldTypeCount) return std::nullopt;
    return static_cast<FieldType>(code);
}

std::optional<ParamDirection> paramDirectionFromCode(int code) {
    if (code < pdUnknown || code > pdReturnValue) return std::nullopt;
    return static_cast<ParamDirection>(code);
}

std::string_view fieldTypeName(FieldType type) {
    if (type < 0 || type >= kFieldTypeCount) return "ftUnknown";
    return kNames[type];
}

bool isStringType(FieldType t) {
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftFmtMemo || t == ftOraClob;
}
bool isIntegerType(FieldType t) {
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}
bool isFloatType(FieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd; }
bool isDateTimeType(FieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }
bool isBinaryType(FieldType t) {
    return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftTypedBinary || t == ftOraBlob;
}

}  // namespace oriel::db
