#include "host/hosted_object.h"

#include "host/host_error.h"
#include "platform/automation/errorinfo.h"

namespace oriel::host {

HostedObject::HostedObject(ClassCatalog& catalog, Metrics& metrics, REFCLSID clsid, std::string id)
    : id_(std::move(id)), clsid_(clsid) {
    auto fail = [&](HRESULT hr, const std::string& what) {
        int status = hr == REGDB_E_CLASSNOTREG ? 404 : 500;
        throw HostError(status, hr, what + ": " + FailureMessage(hr) + " (" + hresultText(hr) + ")");
    };
    IUnknown* unknown = nullptr;
    ClearErrorInfo();
    HRESULT hr = catalog.create(clsid, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) || !unknown) fail(FAILED(hr) ? hr : E_UNEXPECTED, "cannot create an object of " + clsid.toString());
    hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_));
    if (FAILED(hr) || !dispatch_) {
        unknown->Release();
        fail(FAILED(hr) ? hr : E_NOINTERFACE, "the object of " + clsid.toString() + " has no IDispatch");
    }
    unknown->Release();

    UINT count = 0;
    if (SUCCEEDED(dispatch_->GetTypeInfoCount(&count)) && count > 0 &&
        SUCCEEDED(dispatch_->GetTypeInfo(0, 0, &typeInfo_)) && typeInfo_)
        info_ = typeInfo_->GetInterfaceInfo();

    context_ = new HostObjectContext(catalog, metrics);
    hr = ActivateIn(context_, reinterpret_cast<IUnknown*>(dispatch_));
    activated_ = SUCCEEDED(hr);
    if (FAILED(hr)) {
        close();
        fail(hr, "the object of " + clsid.toString() + " refused activation");
    }
}

HostedObject::~HostedObject() { close(); }

CallOutcome HostedObject::invoke(CallRequest& request) {
    std::lock_guard lock(callMutex_);
    if (closed_) throw HostError(404, RPC_E_DISCONNECTED, "the object was released");
    ObjectContextScope scope(context_);
    CallOutcome outcome = InvokeFromJson(dispatch_, info_, request);
    context_->releaseUnusedObjects();
    return outcome;
}

void HostedObject::close() {
    std::lock_guard lock(callMutex_);
    if (closed_) return;
    closed_ = true;
    IUnknown* object = reinterpret_cast<IUnknown*>(dispatch_);
    if (activated_) DeactivateIn(context_, object);
    if (typeInfo_) typeInfo_->Release();
    typeInfo_ = nullptr;
    info_ = nullptr;
    object->Release();
    dispatch_ = nullptr;
    // What the object created in its context goes after it: the object may
    // have held those references until its own release.
    context_->releaseAllObjects();
    context_->Release();
    context_ = nullptr;
}

}  // namespace oriel::host
