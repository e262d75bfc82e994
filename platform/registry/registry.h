// The class registry in memory: a tree of keys below HKEY_CLASSES_ROOT, each
// with named string values and subkeys. Key paths are written with
// backslashes below the root ("CLSID\{...}\InprocServer32"; "" is the root).
// Key and value names compare without regard to case (ASCII letters, as the
// registry folds them) and keep the spelling they were first written with.
// The value name "" is the key's default value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/errors.h"

namespace oriel::registry {

// Bad key path or name, text that is not UTF-8, an unreadable or unwritable
// registry file.
class RegistryError : public Error {
public:
    using Error::Error;
};

// A registry file that cannot be read as one; the message names the file
// and the line.
class RegistryFormatError : public RegistryError {
public:
    RegistryFormatError(const std::string& message, int line) : RegistryError(message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

struct RegistryValue {
    std::string name;  // "" for the default value
    std::string data;
    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

enum class DeleteKeyResult { deleted, notFound, hasSubkeys };

class Registry {
public:
    bool keyExists(std::string_view path) const;
    // Creates the key and any missing parents.
    void createKey(std::string_view path);
    // Creates the key as needed and sets the value.
    void setValue(std::string_view keyPath, std::string_view name, std::string_view data);
    // Nothing when the key or the value is absent.
    std::optional<std::string> value(std::string_view keyPath, std::string_view name) const;
    // False when the key or the value was absent.
    bool deleteValue(std::string_view keyPath, std::string_view name);
    // Deletes a key that has no subkeys (its values go with it); the root
    // cannot be deleted.
    DeleteKeyResult deleteKey(std::string_view path);
    // Deletes a key with everything below it; false when it was absent.
    bool deleteTree(std::string_view path);
    // Names of the direct subkeys / the values, in the order they were
    // created; empty for an absent key.
    std::vector<std::string> subkeyNames(std::string_view path) const;
    std::vector<RegistryValue> values(std::string_view path) const;

    bool empty() const { return root_.values.empty() && root_.subkeys.empty(); }

    // The tree itself, read-only, for writing it out and for listings.
    struct Key {
        std::string name;
        std::vector<RegistryValue> values;
        std::vector<Key> subkeys;
    };
    const Key& root() const { return root_; }

private:
    Key* find(std::string_view path);
    const Key* find(std::string_view path) const;
    Key& ensure(std::string_view path);

    Key root_;
};

// The components of a key path; throws RegistryError for an empty
// component, a control character or text that is not UTF-8.
std::vector<std::string> splitKeyPath(std::string_view path);
bool sameName(std::string_view a, std::string_view b);

}  // namespace oriel::registry
