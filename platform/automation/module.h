// Where the code runs from: the shared object or executable that contains a
// given address, as the dynamic loader reports it.
#pragma once

#include <string>

namespace oriel {

// Absolute path of the module (shared library or program) that contains
// `address`, normally the address of a function of the caller's unit; a
// static library linked into OrielPublic.so therefore reports that .so.
// Throws oriel::Error when the loader knows no module there.
std::string ModulePath(const void* address);

// `path` with the extension of its last component replaced by `extension`
// (which includes the dot), or appended when it has none.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

}  // namespace oriel
