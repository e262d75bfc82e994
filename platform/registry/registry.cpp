#include "platform/registry/registry.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace oriel::registry {
namespace {

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

void requireUtf8(std::string_view text, std::string_view what) {
    if (!text::IsValidUtf8(text)) throw RegistryError(std::string(what) + " is not valid UTF-8");
}

template <typename Items, typename Name>
auto findNamed(Items& items, std::string_view name, Name nameOf) {
    return std::find_if(items.begin(), items.end(), [&](auto& item) { return sameName(nameOf(item), name); });
}

auto keyName = [](const Registry::Key& k) -> const std::string& { return k.name; };
auto valueName = [](const RegistryValue& v) -> const std::string& { return v.name; };

}  // namespace

bool sameName(std::string_view a, std::string_view b) { return text::EqualsIgnoringAsciiCase(a, b); }

std::vector<std::string> splitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    if (path.empty()) return parts;
    requireUtf8(path, "key path");
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty()) throw RegistryError("key path '" + std::string(path) + "' has an empty key name");
        if (hasControlCharacter(part))
            throw RegistryError("key path '" + std::string(path) + "' contains a control character");
        parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

const Registry::Key* Registry::find(std::string_view path) const {
    const Key* key = &root_;
    for (const auto& part : splitKeyPath(path)) {
        auto it = findNamed(key->subkeys, part, keyName);
        if (it == key->subkeys.end()) return nullptr;
        key = &*it;
    }
    return key;
}

Registry::Key* Registry::find(std::string_view path) {
    return const_cast<Key*>(static_cast<const Registry*>(this)->find(path));
}

Registry::Key& Registry::ensure(std::string_view path) {
    Key* key = &root_;
    for (auto& part : splitKeyPath(path)) {
        auto it = findNamed(key->subkeys, part, keyName);
        if (it == key->subkeys.end()) {
            key->subkeys.push_back(Key{std::move(part), {}, {}});
            key = &key->subkeys.back();
        } else {
            key = &*it;
        }
    }
    return *key;
}

bool Registry::keyExists(std::string_view path) const { return find(path) != nullptr; }

void Registry::createKey(std::string_view path) { ensure(path); }

void Registry::setValue(std::string_view keyPath, std::string_view name, std::string_view data) {
    requireUtf8(name, "value name");
    requireUtf8(data, "value data");
    Key& key = ensure(keyPath);
    auto it = findNamed(key.values, name, valueName);
    if (it == key.values.end())
        key.values.push_back({std::string(name), std::string(data)});
    else
        it->data = data;
}

std::optional<std::string> Registry::value(std::string_view keyPath, std::string_view name) const {
    const Key* key = find(keyPath);
    if (!key) return std::nullopt;
    auto it = findNamed(key->values, name, valueName);
    if (it == key->values.end()) return std::nullopt;
    return it->data;
}

bool Registry::deleteValue(std::string_view keyPath, std::string_view name) {
    Key* key = find(keyPath);
    if (!key) return false;
    auto it = findNamed(key->values, name, valueName);
    if (it == key->values.end()) return false;
    key->values.erase(it);
    return true;
}

namespace {

// The parent of the key at `parts` and the position of the key in it.
template <typename Key>
std::pair<Key*, decltype(std::declval<Key&>().subkeys.begin())> locate(Key& root,
                                                                        const std::vector<std::string>& parts) {
    Key* parent = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = findNamed(parent->subkeys, parts[i], keyName);
        if (it == parent->subkeys.end()) return {nullptr, {}};
        parent = &*it;
    }
    auto it = findNamed(parent->subkeys, parts.back(), keyName);
    if (it == parent->subkeys.end()) return {nullptr, {}};
    return {parent, it};
}

}  // namespace

DeleteKeyResult Registry::deleteKey(std::string_view path) {
    auto parts = splitKeyPath(path);
    if (parts.empty()) throw RegistryError("the root key cannot be deleted");
    auto [parent, it] = locate(root_, parts);
    if (!parent) return DeleteKeyResult::notFound;
    if (!it->subkeys.empty()) return DeleteKeyResult::hasSubkeys;
    parent->subkeys.erase(it);
    return DeleteKeyResult::deleted;
}

bool Registry::deleteTree(std::string_view path) {
    auto parts = splitKeyPath(path);
    if (parts.empty()) throw RegistryError("the root key cannot be deleted");
    auto [parent, it] = locate(root_, parts);
    if (!parent) return false;
    parent->subkeys.erase(it);
    return true;
}

std::vector<std::string> Registry::subkeyNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Key* key = find(path))
        for (const auto& sub : key->subkeys) names.push_back(sub.name);
    return names;
}

std::vector<RegistryValue> Registry::values(std::string_view path) const {
    const Key* key = find(path);
    return key ? key->values : std::vector<RegistryValue>{};
}

}  // namespace oriel::registry
