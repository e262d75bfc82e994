#include "services/delta_script.h"

#include "services/ascii_text.h"

namespace oriel {
namespace {

std::string* sectionOf(DeltaScript& script, std::string_view keyword) {
    const std::string name = AsciiUpper(TrimBlanksAndControls(keyword));
    if (name == "UPD") return &script.upd;
    if (name == "INS") return &script.ins;
    if (name == "DEL") return &script.del;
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
