// Registering a server library the way regsvr32 does: load it and call its
// exported DllRegisterServer (or DllUnregisterServer). Used by
// `orielctl register|unregister LIBRARY`.
#pragma once

#include <string>

#include "platform/automation/hresult.h"

namespace oriel::registry {

struct LibraryRegistrationResult {
    HRESULT hr;
    std::string message;  // one line for the user, success or failure
};

// `path` is made absolute when it names an existing file, so the library is
// found (and registers itself) at the same place from any folder. Failures:
// the library cannot be loaded (ERROR_MOD_NOT_FOUND as an HRESULT, with the
// loader's text), the entry point is missing (ERROR_PROC_NOT_FOUND), or the
// entry point's own failure code with its error information if it left any.
LibraryRegistrationResult RegisterLibrary(const std::string& path, bool unregister);

}  // namespace oriel::registry
