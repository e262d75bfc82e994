#include "platform/registry/com_errors.h"

#include <cstdio>

#include "platform/automation/errors.h"

namespace oriel::registry {

std::string describeHresult(HRESULT code) {
    switch (code) {
    case hresultFromWin32(ERROR_FILE_NOT_FOUND): return "The system cannot find the file specified.";
    case hresultFromWin32(ERROR_MOD_NOT_FOUND): return "The specified module could not be found.";
    case hresultFromWin32(ERROR_PROC_NOT_FOUND): return "The specified procedure could not be found.";
    case REGDB_E_READREGDB: return "Could not read key from registry";
    case REGDB_E_WRITEREGDB: return "Could not write key to registry";
    case REGDB_E_KEYMISSING: return "Could not find the key in the registry";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case CO_E_DLLNOTFOUND: return "DLL for class not found";
    case CO_E_ERRORINDLL: return "Error in the DLL";
    }
    return hresultMessage(code);
}

std::string hresultHex(HRESULT code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return buf;
}

}  // namespace oriel::registry
