// Parameter markers in statement text. ":NAME" is a parameter; the name is
// made of letters, digits, "_" and non-ASCII characters and ends at a blank
// or punctuation. Text between '...', "..." or `...` is not scanned; "::"
// stands for one literal colon; a colon not followed by a name character
// stays as it is (":=" in PL/SQL). Each marker becomes $1, $2, ... in order
// of appearance, one per marker even when a name repeats.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oriel::db {

struct MarkedSql {
    std::string text;                // with $n placeholders
    std::vector<std::string> names;  // one per placeholder, as written
};

MarkedSql parseParameterMarkers(std::string_view sql);

}  // namespace oriel::db
