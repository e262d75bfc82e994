// The registry file that stands for HKEY_CLASSES_ROOT, and safe changes to it
// from several processes at once.
//
// Location: $ORIEL_REGISTRY when set; else $XDG_DATA_HOME/oriel/registry.reg
// (when XDG_DATA_HOME is an absolute path); else
// $HOME/.local/share/oriel/registry.reg.
//
// Changes run under an exclusive flock on "<file>.lock" beside the file: the
// file is read again under the lock, changed, written to "<file>.new",
// flushed to disk and renamed over the file. A reader (which takes no lock)
// therefore always sees a whole file, the old one or the new one, and two
// writers never lose each other's changes.
#pragma once

#include <functional>
#include <string>

#include "platform/registry/registry.h"

namespace oriel::registry {

// Throws RegistryError when neither ORIEL_REGISTRY nor a home folder is set.
std::string DefaultRegistryPath();

class RegistryFile {
public:
    RegistryFile();  // at DefaultRegistryPath()
    explicit RegistryFile(std::string path);

    const std::string& path() const { return path_; }

    // The current contents; a missing file is an empty registry. Throws
    // RegistryFormatError for a malformed file, RegistryError when it
    // cannot be read.
    Registry load() const;

    // Applies `change` to the current contents under the lock and writes
    // the result (only if it differs). An exception from `change` leaves the
    // file as it was and propagates. Creates the file's folder as needed.
    void update(const std::function<void(Registry&)>& change) const;

private:
    std::string path_;
};

}  // namespace oriel::registry
