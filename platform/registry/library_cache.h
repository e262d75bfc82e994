// In-process server libraries, loaded once per path and kept for the life of
// the process (COM never unloads a server whose objects may still live, and
// nothing here tracks them). Safe to call from several threads.
#pragma once

#include <string>

namespace oriel::registry {

// The handle of the library at `path` (dlopen with RTLD_NOW | RTLD_LOCAL on
// first use). On failure: nullptr and the loader's message in `error`;
// failures are not remembered, so a library installed later is found.
void* LoadServerLibrary(const std::string& path, std::string& error);

// The address of an exported symbol, or nullptr.
void* FindExport(void* library, const char* name);

}  // namespace oriel::registry
