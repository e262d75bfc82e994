#include "server/registration/registration.h"

#include <filesystem>

#include "platform/automation/errorinfo.h"
#include "platform/registry/registry_file.h"
#include "server/com/interfaces.h"

namespace oriel {
namespace {

using registry::Registry;
using registry::RegistryFile;

// Interfaces of a dual interface are marshalled by the automation marshaler.
constexpr const char* kAutomationMarshaler = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kTypeLibraryHelp = "OrielPublic Library";
constexpr const char* kTypeLibraryVersion = "1.0";
constexpr const char* kInterfaceName = "IPublicServer";
constexpr const char* kClassVersion = "1.0";
// Locale 1033 (US English), in hex as the category manager names the value.
constexpr const char* kCategoryLocale = "409";
constexpr const char* kCategoryDescription = "Data-packet application servers";

struct Keys {
    std::string clsid = CLSID_PublicServer.toString();
    std::string libid = LIBID_OrielPublic.toString();
    std::string catid = CATID_AppServers.toString();
    std::string classKey = "CLSID\\" + clsid;
    std::string progIdKey = kProgId;
    std::string appIdKey = "AppID\\" + clsid;
    std::string membershipKey = classKey + "\\Implemented Categories\\" + catid;
    std::string categoryKey = "Component Categories\\" + catid;
    std::string typeLibKey = "TypeLib\\" + libid;
    std::string typeLibVersionKey = typeLibKey + "\\" + kTypeLibraryVersion;
    std::string interfaceKey = "Interface\\" + IID_IPublicServer.toString();
};

void writeTypeLibrary(Registry& r, const Keys& k, const std::string& libraryPath) {
    std::string folder = std::filesystem::path(libraryPath).parent_path().string();
    r.setValue(k.typeLibVersionKey, "", kTypeLibraryHelp);
    r.setValue(k.typeLibVersionKey + "\\FLAGS", "", "0");
    r.setValue(k.typeLibVersionKey + "\\HELPDIR", "", folder);
    r.setValue(k.typeLibVersionKey + "\\0\\win32", "", libraryPath);
    r.setValue(k.interfaceKey, "", kInterfaceName);
    r.setValue(k.interfaceKey + "\\ProxyStubClsid", "", kAutomationMarshaler);
    r.setValue(k.interfaceKey + "\\ProxyStubClsid32", "", kAutomationMarshaler);
    r.setValue(k.interfaceKey + "\\TypeLib", "", k.libid);
    r.setValue(k.interfaceKey + "\\TypeLib", "Version", kTypeLibraryVersion);
}

void writePoolingValues(Registry& r, const Keys& k) {
    r.setValue(k.classKey, "Pooled", "1");
    r.setValue(k.classKey, "MaxObjects", "30");
    r.setValue(k.classKey, "Timeout", "19");
    r.setValue(k.classKey, "Singleton", "0");
}

void writeClass(Registry& r, const Keys& k, const std::string& libraryPath) {
    // Linux has no short 8.3 names: a path with blanks is written as it is.
    r.setValue(k.classKey, "", kClassDescription);
    r.setValue(k.classKey + "\\InprocServer32", "", libraryPath);
    r.setValue(k.classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    r.setValue(k.classKey + "\\ProgID", "", kProgId);
    r.setValue(k.progIdKey, "", kClassDescription);
    r.setValue(k.progIdKey + "\\Clsid", "", k.clsid);
    r.setValue(k.classKey + "\\Version", "", kClassVersion);
    r.setValue(k.classKey + "\\TypeLib", "", k.libid);
    writePoolingValues(r, k);
    // No component category manager here: the category and the membership
    // are written directly, as the manager would write them.
    r.setValue(k.categoryKey, kCategoryLocale, kCategoryDescription);
    r.createKey(k.membershipKey);
    r.setValue(k.appIdKey, "", r.value(k.classKey, "").value_or(""));
    r.setValue(k.classKey, "AppID", k.clsid);
    r.setValue(k.classKey, "Sockets", "1");
    r.setValue(k.classKey, "Web", "1");
}

void removeClass(Registry& r, const Keys& k) {
    // Whole trees: anything below the class's keys belongs to the class (its
    // category membership included), and a key left behind would keep the
    // class half-registered. The category itself is shared with every other
    // application server and stays. Unregistering a class that is not
    // registered creates nothing.
    r.deleteTree(k.classKey);
    r.deleteTree(k.appIdKey);
    r.deleteTree(k.progIdKey);
}

void removeTypeLibrary(Registry& r, const Keys& k) {
    r.deleteTree(k.typeLibVersionKey);
    if (r.subkeyNames(k.typeLibKey).empty()) r.deleteTree(k.typeLibKey);
    r.deleteTree(k.interfaceKey);
}

// Runs one change of the registry; a failure becomes `code` with error
// information.
HRESULT change(HRESULT code, const char* what, const std::function<void(Registry&)>& step) {
    try {
        RegistryFile().update(step);
        return S_OK;
    } catch (const std::exception& e) {
        SetErrorInfo(GUID_NULL, kErrorSource, std::string(what) + ": " + e.what());
        return code;
    }
}

}  // namespace

HRESULT RegisterPublicServer(const std::string& libraryPath) {
    if (libraryPath.empty()) return E_INVALIDARG;
    std::string path;
    try {
        path = std::filesystem::absolute(libraryPath).lexically_normal().string();
    } catch (const std::exception& e) {
        SetErrorInfo(GUID_NULL, kErrorSource, std::string("Invalid library path: ") + e.what());
        return E_INVALIDARG;
    }
    Keys keys;
    HRESULT hr = change(SELFREG_E_TYPELIB, "Cannot register the type library",
                        [&](Registry& r) { writeTypeLibrary(r, keys, path); });
    if (FAILED(hr)) return hr;
    return change(SELFREG_E_CLASS, "Cannot register the class", [&](Registry& r) { writeClass(r, keys, path); });
}

HRESULT UnregisterPublicServer() {
    Keys keys;
    HRESULT hr = change(SELFREG_E_CLASS, "Cannot unregister the class", [&](Registry& r) { removeClass(r, keys); });
    if (FAILED(hr)) return hr;
    return change(SELFREG_E_TYPELIB, "Cannot unregister the type library",
                  [&](Registry& r) { removeTypeLibrary(r, keys); });
}

}  // namespace oriel
