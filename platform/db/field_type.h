// Field data types and parameter directions, with the numeric codes the
// clients send in parameter arrays (type code 3 is ftInteger, direction 2 is
// pdOutput). The order of both enumerations is part of the wire contract.
#pragma once

#include <optional>
#include <string_view>

namespace oriel::db {

enum FieldType : int {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
    ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,
    ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference,
    ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};
constexpr int kFieldTypeCount = ftFMTBcd + 1;  // 38

enum ParamDirection : int { pdUnknown, pdInput, pdOutput, pdInputOutput, pdReturnValue };

// nullopt outside 0..37 / 0..4.
std::optional<FieldType> fieldTypeFromCode(int code);
std::optional<ParamDirection> paramDirectionFromCode(int code);

// "ftInteger", ... for messages and tools.
std::string_view fieldTypeName(FieldType type);

// Kinds of type that behave alike when binding and converting.
bool isStringType(FieldType type);    // ftString, ftFixedChar, ftWideString, ftMemo, ftFmtMemo, ftOraClob
bool isIntegerType(FieldType type);   // ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint
bool isFloatType(FieldType type);     // ftFloat, ftCurrency, ftBCD, ftFMTBcd
bool isDateTimeType(FieldType type);  // ftDate, ftTime, ftDateTime, ftTimeStamp
bool isBinaryType(FieldType type);    // ftBytes, ftVarBytes, ftBlob, ftGraphic, ftTypedBinary, ftOraBlob

}  // namespace oriel::db
