// libFuzzer target: the registry file reader. A file that reads is a
// registry whose text form reads again to the same registry, so a change
// written by one process is never a file the next process cannot load.
#include "platform/registry/registry_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace oriel::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Registry registry;
    try {
        registry = parseRegistryText(text, "fuzz.reg");
    } catch (const RegistryFormatError& e) {
        if (e.line() < 1) std::abort();
        return 0;
    }
    const std::string once = formatRegistryText(registry);
    Registry back;
    try {
        back = parseRegistryText(once, "written.reg");
    } catch (const RegistryError&) {
        std::abort();
    }
    if (formatRegistryText(back) != once) std::abort();
    return 0;
}
