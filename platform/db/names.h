// Internal: names compared as the platform compares them, ASCII letters
// without regard to case.
#pragma once

#include <string_view>

#include "platform/text/ascii.h"

namespace oriel::db {

inline bool sameName(std::string_view a, std::string_view b) { return text::EqualsIgnoringAsciiCase(a, b); }

}  // namespace oriel::db
