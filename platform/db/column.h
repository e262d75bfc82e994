// Internal: how a result column of a given PostgreSQL type is typed and read.
#pragma once

#include <string_view>

#include "platform/automation/value.h"
#include "platform/db/field_type.h"

namespace oriel::db {

struct ColumnType {
    FieldType type = ftString;
    int size = 0;
    bool sizeDeclared = false;  // varchar(n), char(n): size is the declared n
    int precision = 0;
    int scale = 0;
};

ColumnType columnType(unsigned oid, int typmod, bool floats);
// The value of a non-null cell given its text, as libpq holds it (a NUL
// follows the text).
Value cellValue(std::string_view text, FieldType type);
// A value converted to a parameter's declared type (ftUnknown keeps it).
Value convertToType(const Value& value, FieldType type);

}  // namespace oriel::db
