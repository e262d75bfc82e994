#include "platform/registry/com_runtime.h"

#include <optional>

#include "platform/automation/errorinfo.h"
#include "platform/registry/library_cache.h"
#include "platform/registry/registry_file.h"
#include "platform/text/encoding.h"

namespace oriel::registry {
namespace {

HRESULT fail(HRESULT code, std::string message) {
    SetErrorInfo(GUID_NULL, kCreationErrorSource, std::move(message));
    return code;
}

// The registry as it is now; a failure to read it is reported as
// REGDB_E_READREGDB.
std::optional<Registry> currentRegistry(HRESULT& hr) {
    try {
        return RegistryFile().load();
    } catch (const std::exception& e) {
        hr = fail(REGDB_E_READREGDB, std::string("Could not read the class registry: ") + e.what());
        return std::nullopt;
    }
}

// Caller-supplied text for a message, which must stay valid UTF-8.
std::string shown(std::string_view text) {
    return text::IsValidUtf8(text) ? std::string(text) : std::string("(text that is not UTF-8)");
}

bool isPlausibleProgId(std::string_view progId) {
    if (progId.empty() || progId.find('\\') != std::string_view::npos) return false;
    for (char c : progId)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return text::IsValidUtf8(progId);
}

}  // namespace

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = GUID_NULL;
    if (!isPlausibleProgId(progId))
        return fail(CO_E_CLASSSTRING, "Invalid class string: '" + shown(progId) + "' is not a ProgID");
    HRESULT hr = S_OK;
    auto registry = currentRegistry(hr);
    if (!registry) return hr;
    std::string key = std::string(progId) + "\\Clsid";
    auto text = registry->value(key, "");
    if (!text)
        return fail(CO_E_CLASSSTRING,
                    "Invalid class string: no class is registered with the ProgID '" + std::string(progId) + "'");
    auto parsed = GUID::tryParse(*text);
    if (!parsed)
        return fail(CO_E_CLASSSTRING, "Invalid class string: the ProgID '" + std::string(progId) +
                                          "' names the class '" + *text + "', which is not a class identifier");
    *clsid = *parsed;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT hr = S_OK;
    auto registry = currentRegistry(hr);
    if (!registry) return hr;
    const std::string classText = clsid.toString();
    const std::string classKey = "CLSID\\" + classText;
    if (!registry->keyExists(classKey))
        return fail(REGDB_E_CLASSNOTREG, "Class not registered: " + classText);
    auto path = registry->value(classKey + "\\InprocServer32", "");
    if (!path || path->empty())
        return fail(REGDB_E_CLASSNOTREG, "Class not registered: " + classText + " names no InprocServer32 library");

    std::string loaderError;
    void* library = LoadServerLibrary(*path, loaderError);
    if (!library)
        return fail(hresultFromWin32(ERROR_MOD_NOT_FOUND),
                    "Cannot load the library '" + *path + "' of class " + classText + ": " + loaderError);
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(FindExport(library, "DllGetClassObject"));
    if (!getClassObject)
        return fail(CO_E_ERRORINDLL,
                    "The library '" + *path + "' of class " + classText + " does not export DllGetClassObject");
    hr = getClassObject(clsid, iid, object);
    if (hr == CLASS_E_CLASSNOTAVAILABLE)
        return fail(hr, "The library '" + *path + "' does not provide class " + classText);
    if (FAILED(hr)) {
        *object = nullptr;
        return fail(hr, "DllGetClassObject of '" + *path + "' failed for class " + classText + ": " +
                            describeHresult(hr));
    }
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    void* factoryPointer = nullptr;
    HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, &factoryPointer);
    if (FAILED(hr)) return hr;
    auto* factory = static_cast<IClassFactory*>(factoryPointer);
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

HRESULT CreateObject(std::string_view progIdOrClsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    CLSID clsid;
    if (!progIdOrClsid.empty() && progIdOrClsid.front() == '{') {
        auto parsed = GUID::tryParse(progIdOrClsid);
        if (!parsed)
            return fail(CO_E_CLASSSTRING,
                        "Invalid class string: '" + shown(progIdOrClsid) + "' is not a class identifier");
        clsid = *parsed;
    } else if (HRESULT hr = CLSIDFromProgID(progIdOrClsid, &clsid); FAILED(hr)) {
        return hr;
    }
    return CoCreateInstance(clsid, nullptr, iid, object);
}

}  // namespace oriel::registry
