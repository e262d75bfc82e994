#include "insurance/delimited_text.h"

namespace oriel {
namespace {

bool SkipsAsBlank(char c) { return c >= 1 && static_cast<unsigned char>(c) <= ' '; }
bool EndsItem(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<std::string> SplitDelimited(std::string_view text, char separator) {
    std::vector<std::string> items;
    text = text.substr(0, text.find('\0'));  // the text ends at a NUL, as the bureau's strings do
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && SkipsAsBlank(text[i])) ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const std::size_t start = i;
            while (i < n && text[i] != separator && !EndsItem(text[i])) ++i;
            item.assign(text.substr(start, i - start));
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (i < n && text[i] == separator) {
            if (i + 1 == n) items.emplace_back();
            ++i;
            skipBlanks();
        }
    }
    return items;
}

}  // namespace oriel
