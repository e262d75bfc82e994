#include "platform/registry/self_registration.h"

#include <filesystem>

#include "platform/automation/errorinfo.h"
#include "platform/registry/com_errors.h"
#include "platform/registry/library_cache.h"

namespace oriel::registry {
namespace {

std::string absoluteIfFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return path;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

LibraryRegistrationResult RegisterLibrary(const std::string& path, bool unregister) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    std::string library = absoluteIfFile(path);
    std::string loaderError;
    void* handle = LoadServerLibrary(library, loaderError);
    if (!handle)
        return {hresultFromWin32(ERROR_MOD_NOT_FOUND), "The module '" + library + "' failed to load: " + loaderError};
    auto function = reinterpret_cast<HRESULT (*)()>(FindExport(handle, entry));
    if (!function)
        return {hresultFromWin32(ERROR_PROC_NOT_FOUND),
                "The module '" + library + "' was loaded, but the entry point " + entry + " was not found."};
    ClearErrorInfo();
    HRESULT hr = function();
    if (SUCCEEDED(hr)) return {hr, std::string(entry) + " in '" + library + "' succeeded."};
    auto info = GetErrorInfo();
    std::string reason = info && !info->description.empty() ? info->description : describeHresult(hr);
    return {hr, std::string(entry) + " in '" + library + "' failed with " + hresultHex(hr) + ": " + reason};
}

}  // namespace oriel::registry
