// UTF-8 checks: every text a packet carries is UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace oriel::packet {

// Length of the well-formed sequence starting at s[i] (no overlongs, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);
bool isValidUtf8(std::string_view s);

}  // namespace oriel::packet
