// The four entry points of an in-process server, with C linkage. These are
// the only symbols the library exports.
#include "platform/automation/errors.h"
#include "platform/automation/module.h"
#include "server/com/interfaces.h"
#include "server/module/class_factory.h"
#include "server/module/public_server.h"
#include "server/registration/registration.h"

#define ORIEL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace oriel;

ORIEL_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_PublicServer) return CLASS_E_CLASSNOTAVAILABLE;
    return PublicServerFactory().QueryInterface(iid, object);
}

ORIEL_EXPORT HRESULT DllCanUnloadNow() {
    return TPublicServer::liveObjects() == 0 && ServerLocks() == 0 ? S_OK : S_FALSE;
}

ORIEL_EXPORT HRESULT DllRegisterServer() {
    try {
        return RegisterPublicServer(ModulePath(reinterpret_cast<const void*>(&DllRegisterServer)));
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

ORIEL_EXPORT HRESULT DllUnregisterServer() {
    try {
        return UnregisterPublicServer();
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
