#include "services/delta_script.h"

namespace oriel {
namespace {

bool blankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && blankOrControl(s.back())) s.remove_suffix(1);
    return s;
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::string* sectionOf(DeltaScript& script, std::string_view keyword) {
    keyword = trimmed(keyword);
    if (sameLetters(keyword, "UPD")) return &script.upd;
    if (sameLetters(keyword, "INS")) return &script.ins;
    if (sameLetters(keyword, "DEL")) return &script.del;
    return nullptr;
}

}  // namespace

DeltaScript ParseDeltaScript(std::string_view text) {
    DeltaScript script;
    std::string keyword;
    bool inside = false;
    std::string* section = nullptr;  // inside brackets: the known section, or none
    for (char c : text) {
        if (!inside) {
            if (c != '[') {
                keyword += c;
                continue;
            }
            inside = true;
            section = sectionOf(script, keyword);
            if (section && !section->empty()) *section += ';';
        } else if (section) {
            if (c == ']') {
                inside = false;
                section = nullptr;
                keyword.clear();
            } else {
                *section += c;
            }
        }
        // Inside the brackets of an unknown keyword everything is dropped,
        // "]" included: the flag never clears again.
    }
    return script;
}

}  // namespace oriel
