#include "platform/registry/library_cache.h"

#include <dlfcn.h>

#include <mutex>
#include <unordered_map>

namespace oriel::registry {
namespace {

std::mutex cacheMutex;
std::unordered_map<std::string, void*>& cache() {
    static auto* handles = new std::unordered_map<std::string, void*>;  // never destroyed, as the libraries
    return *handles;
}

// dlerror() is per thread in glibc, but another dl call on this thread
// between failure and reading would overwrite it: read it at once.
std::string takeDlError() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

}  // namespace

void* LoadServerLibrary(const std::string& path, std::string& error) {
    {
        std::lock_guard lock(cacheMutex);
        if (auto it = cache().find(path); it != cache().end()) return it->second;
    }
    // Loaded outside the lock: a library's initialisation may itself create
    // objects through the registry. Two threads racing here get the same
    // handle from the loader.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = takeDlError();
        return nullptr;
    }
    std::lock_guard lock(cacheMutex);
    cache().emplace(path, handle);
    return handle;
}

void* FindExport(void* library, const char* name) {
    dlerror();
    return dlsym(library, name);
}

}  // namespace oriel::registry
