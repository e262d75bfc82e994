// Registration of the PublicServer class and the OrielPublic type library in
// the class registry (registry_file.h), for the library's DllRegisterServer
// and DllUnregisterServer.
#pragma once

#include <string>

#include "platform/automation/hresult.h"

namespace oriel {

// Writes the type library's keys, then the class's keys, each as one atomic
// change of the registry file. `libraryPath` is the server library's file;
// a relative path is made absolute. Registering again overwrites the same
// keys. Failures: E_INVALIDARG for an empty path, SELFREG_E_TYPELIB or
// SELFREG_E_CLASS (with error information) when the registry cannot be
// read or written.
HRESULT RegisterPublicServer(const std::string& libraryPath);

// Removes what RegisterPublicServer wrote: the class's keys, then the type
// library's. Unregistering what is not registered succeeds.
HRESULT UnregisterPublicServer();

}  // namespace oriel
