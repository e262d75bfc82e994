// Internal: a parameter value in the form libpq sends it, and the rules of
// parameters.h that choose its type.
#pragma once

#include <string>
#include <vector>

#include "platform/db/parameters.h"

namespace oriel::db {

struct BoundParam {
    std::string data;   // text form, or raw bytes when binary
    bool null = true;
    unsigned oid = 0;   // 0: untyped, the server infers it
    bool binary = false;
    bool typedByValue = false;  // the type came from the value, not a declaration
};

BoundParam bindValue(const Value& value, FieldType declared);

// The parameters as libpq's parallel arrays; valid while `params` lives.
struct LibpqParams {
    explicit LibpqParams(const std::vector<BoundParam>& params);
    std::vector<unsigned> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    int count() const { return static_cast<int>(values.size()); }
};

// Loosens the types for another attempt after the server could not type an
// untyped parameter (SQLSTATE 42P18 "... parameter $n": that one becomes
// text; 42804 for a polymorphic function such as DECODE or NVL given only
// untyped values: all untyped ones become text) or found no operator for a
// typed one (42883, 42725: every parameter typed by its value goes untyped).
// False when nothing changed.
bool loosenParameterTypes(std::vector<BoundParam>& params, const std::string& sqlState, const std::string& message);

}  // namespace oriel::db
