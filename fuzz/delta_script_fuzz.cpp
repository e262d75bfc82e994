// libFuzzer target: the change script of UpdateDataSet. Whatever the bytes,
// the scanner returns three section texts made only of the script's own
// statement characters: never a "]" (it ends a section), and never more text
// than the script held plus the ";" that joins a repeated keyword.
#include "services/delta_script.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const oriel::DeltaScript script = oriel::ParseDeltaScript(text);
    std::size_t opens = 0;
    for (char c : text) opens += c == '[';
    const std::size_t total = script.upd.size() + script.ins.size() + script.del.size();
    if (total > size + opens) std::abort();
    for (const std::string* s : {&script.upd, &script.ins, &script.del})
        if (s->find(']') != std::string::npos) std::abort();
    // A section's text scanned as a script of its own (statement text may
    // hold "[") stays within the same bounds.
    const oriel::DeltaScript inner = oriel::ParseDeltaScript(script.upd);
    if (inner.upd.size() + inner.ins.size() + inner.del.size() > script.upd.size() + opens) std::abort();
    return 0;
}
