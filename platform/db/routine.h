// Internal: the signature of a database routine, read from pg_proc.
#pragma once

#include <string>
#include <vector>

namespace oriel::db {

struct RoutineArgument {
    std::string name;  // empty for an unnamed argument
    char mode = 'i';   // i in, o out, b inout, v variadic, t table column
    std::string type;  // format_type() of the argument type
    bool pseudoType = false;  // any*, cannot be cast to
};

struct RoutineSignature {
    std::string callName;  // quoted schema.name
    char kind = 'f';       // f function, p procedure, a/w aggregate/window
    bool returnsSet = false;
    bool returnsVoid = false;
    int defaults = 0;      // trailing input arguments with defaults
    std::vector<RoutineArgument> arguments;  // in declaration order, t included
};

}  // namespace oriel::db
