// The whole registry as sorted lines, to compare with an expected table:
// "key|name=data" for each value ("@" for the default value) and "key" for
// each key that has neither values nor subkeys.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace oriel::test {

inline void dumpKey(const registry::Registry::Key& key, const std::string& path, std::vector<std::string>& out) {
    for (const auto& v : key.values) out.push_back(path + "|" + (v.name.empty() ? "@" : v.name) + "=" + v.data);
    if (key.values.empty() && key.subkeys.empty()) out.push_back(path);
    for (const auto& sub : key.subkeys) dumpKey(sub, path.empty() ? sub.name : path + "\\" + sub.name, out);
}

inline std::vector<std::string> dump(const registry::Registry& r) {
    std::vector<std::string> out;
    for (const auto& v : r.root().values) out.push_back("|" + (v.name.empty() ? "@" : v.name) + "=" + v.data);
    for (const auto& sub : r.root().subkeys) dumpKey(sub, sub.name, out);
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace oriel::test
