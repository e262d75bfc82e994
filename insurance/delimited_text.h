// Splitting the bureau's catalogue replies: records separated by "$", fields
// by "|", with the delimited-text rule of the platform's string lists:
// leading blanks and control characters are skipped, an item in double
// quotes runs to the closing quote (two quotes stand for one), any other
// item runs to the separator or to the next blank or control character (so
// an unquoted blank splits a value), and a separator at the very end gives a
// last, empty item.
//
// The text is UTF-8: a multi-byte character never holds a byte that could be
// taken for a separator or a blank, as GBK's double-byte characters are
// stepped over whole in the bureau's own encoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oriel {

std::vector<std::string> SplitDelimited(std::string_view text, char separator);

}  // namespace oriel
