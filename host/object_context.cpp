#include "host/object_context.h"

namespace oriel::host {

HRESULT ActivateIn(IObjectContext* context, IUnknown* object) {
    IObjectControl* control = nullptr;
    if (FAILED(object->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control))) || !control)
        return S_OK;
    HRESULT hr;
    {
        ObjectContextScope scope(context);
        hr = control->Activate();
    }
    control->Release();
    return hr;
}

void DeactivateIn(IObjectContext* context, IUnknown* object) {
    IObjectControl* control = nullptr;
    if (FAILED(object->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control))) || !control) return;
    {
        ObjectContextScope scope(context);
        control->Deactivate();
    }
    control->Release();
}

HostObjectContext::HostObjectContext(ClassCatalog& catalog, Metrics& metrics) : catalog_(catalog), metrics_(metrics) {}

HRESULT HostObjectContext::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IObjectContext) {
        *object = static_cast<IObjectContext*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG HostObjectContext::AddRef() { return ++refs_; }

ULONG HostObjectContext::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT HostObjectContext::CreateInstance(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* unknown = nullptr;
    HRESULT hr = catalog_.create(clsid, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    if (!unknown) return E_UNEXPECTED;
    hr = ActivateIn(this, unknown);
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(riid, object);
    if (FAILED(hr)) {
        unknown->Release();
        return hr;
    }
    std::lock_guard lock(mutex_);
    created_.push_back(unknown);
    return S_OK;
}

HRESULT HostObjectContext::SetComplete() {
    metrics_.contextVote("complete");
    return S_OK;
}

HRESULT HostObjectContext::SetAbort() {
    metrics_.contextVote("abort");
    return S_OK;
}

void HostObjectContext::releaseUnusedObjects() { releaseObjects(true); }

void HostObjectContext::releaseAllObjects() { releaseObjects(false); }

void HostObjectContext::releaseObjects(bool onlyUnused) {
    std::vector<IUnknown*> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = created_.begin(); it != created_.end();) {
            // The count AddRef/Release report tells whether the context's
            // reference is the last one.
            (*it)->AddRef();
            bool unused = (*it)->Release() == 1;
            if (!onlyUnused || unused) {
                done.push_back(*it);
                it = created_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IUnknown* object : done) {
        DeactivateIn(this, object);
        object->Release();
    }
}

}  // namespace oriel::host
