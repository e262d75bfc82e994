// Letter case and blanks of statement text, as the client tools treat them:
// ASCII letters only, and every control character counts as a blank.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/ascii.h"

namespace oriel {

inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Trims blanks and every control character (tabs, line breaks, ...) at both
// ends; text::TrimBlanks trims only blanks and tabs.
inline std::string_view TrimBlanksAndControls(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return s;
}

using text::AsciiUpper;

}  // namespace oriel
