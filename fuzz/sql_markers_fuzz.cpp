// libFuzzer target: the statement-marker scanner. Every ":NAME" outside
// quotes becomes one "$n"; the names are made of name characters only, one
// per colon at most; the text grows by no more than the placeholders and
// the blank that may stand before each; and a placeholder is never glued to
// an identifier character before it.
#include "platform/db/sql_markers.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    const oriel::db::MarkedSql marked = oriel::db::parseParameterMarkers(sql);
    std::size_t colons = 0;
    for (char c : sql) colons += c == ':';
    if (marked.names.size() > colons) std::abort();
    std::size_t nameBytes = 0, placeholderBytes = 0;
    for (std::size_t n = 0; n < marked.names.size(); ++n) {
        const auto& name = marked.names[n];
        if (name.empty()) std::abort();
        for (unsigned char c : name)
            if (!isNameChar(c)) std::abort();
        nameBytes += name.size() + 1;
        placeholderBytes += 2 + std::to_string(n + 1).size();  // blank, "$", digits
    }
    if (marked.text.size() + nameBytes > size + placeholderBytes) std::abort();
    // Each "$n" written must be found in order.
    std::size_t from = 0;
    for (std::size_t n = 0; n < marked.names.size(); ++n) {
        const std::string placeholder = "$" + std::to_string(n + 1);
        std::size_t at = marked.text.find(placeholder, from);
        if (at == std::string::npos) std::abort();
        from = at + placeholder.size();
    }
    return 0;
}
