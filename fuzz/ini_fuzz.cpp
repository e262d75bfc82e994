// libFuzzer target: the ini reader. Bytes that read as a profile keep every
// byte when written unchanged; a key set in a section the file has (or a new
// one) reads back as set, and every other key keeps its value.
#include "platform/profile/ini_document.h"
#include "platform/profile/profile.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using namespace oriel::profile;
using oriel::profile::detail::IniDocument;
using oriel::profile::detail::IniLine;

namespace {

std::string valueOf(const IniDocument& doc, const std::string& section, const std::string& key) {
    std::size_t header = doc.findSection(section);
    if (header == std::string::npos) return "<none>";
    std::size_t line = doc.findKey(header, key);
    if (line == std::string::npos) return "<none>";
    return doc.lines()[line].value;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    IniDocument doc;
    try {
        doc = IniDocument::parse(bytes, "fuzz.ini");
    } catch (const ProfileError&) {
        return 0;
    }
    if (doc.bytes() != bytes) std::abort();

    // What each (section, key) reads now, first match winning.
    std::map<std::pair<std::string, std::string>, std::string> before;
    std::string section;
    for (const IniLine& line : doc.lines()) {
        if (line.kind == IniLine::Kind::Section) section = line.name;
        if (line.kind == IniLine::Kind::Key && !line.name.empty())
            before.emplace(std::pair(section, line.name), valueOf(doc, section, line.name));
    }

    const std::string target = before.empty() ? "Connect Setting" : before.begin()->first.first;
    try {
        doc.set(target.empty() ? "Connect Setting" : target, "FuzzKey", "value 1");
    } catch (const ProfileError&) {
        return 0;  // a name the file cannot hold
    }
    IniDocument back = IniDocument::parse(doc.bytes(), "fuzz.ini");
    if (valueOf(back, target.empty() ? "Connect Setting" : target, "FuzzKey") != "value 1") std::abort();
    for (const auto& [where, value] : before) {
        if (lower(where.second) == "fuzzkey" || where.first.empty()) continue;  // names ignore ASCII case
        if (valueOf(back, where.first, where.second) != value) std::abort();
    }
    return 0;
}
