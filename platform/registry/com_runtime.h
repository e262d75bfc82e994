// Object creation through the class registry, as the COM runtime does it for
// in-process servers: ProgID -> "<ProgID>\Clsid" -> the library named by
// "CLSID\{clsid}\InprocServer32" -> its exported DllGetClassObject -> the
// class factory's CreateInstance. The registry is read at each call (from
// DefaultRegistryPath()), so a registration made by another process is seen
// at once; libraries stay loaded (library_cache.h). An InprocServer32 value
// without a slash is looked up in the loader's usual search order.
//
// Failures return the platform's HRESULTs and leave a message for the calling
// thread in the error information (source kCreationErrorSource), including
// the loader's own text when a library cannot be loaded:
//   CO_E_CLASSSTRING           unknown or malformed ProgID, bad CLSID text
//   REGDB_E_CLASSNOTREG        no CLSID key or no InprocServer32 library
//   ERROR_MOD_NOT_FOUND        (as an HRESULT) the library cannot be loaded
//   CO_E_ERRORINDLL            the library does not export DllGetClassObject
//   CLASS_E_CLASSNOTAVAILABLE  the library does not serve the class
//   REGDB_E_READREGDB          the registry file cannot be read or is malformed
// A failure of the factory's CreateInstance is returned as it is, with
// whatever error information the server left.
#pragma once

#include <string_view>

#include "platform/automation/dispatch.h"
#include "platform/registry/com_errors.h"

namespace oriel::registry {

inline constexpr const char* kCreationErrorSource = "Oriel.Registry";

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid);
HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object);
// A class named by its ProgID or by its CLSID in braces.
HRESULT CreateObject(std::string_view progIdOrClsid, REFIID iid, void** object);

// The signature of a server library's DllGetClassObject export.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

}  // namespace oriel::registry
