// The object context the host gives each client object: it activates objects
// created in it, records the objects' votes, and owns the second objects an
// object creates through it, so that they are deactivated before release
// like the first.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "host/class_catalog.h"
#include "host/metrics.h"
#include "platform/automation/object_context.h"

namespace oriel::host {

// Activates `object` inside `context` when it implements IObjectControl.
HRESULT ActivateIn(IObjectContext* context, IUnknown* object);
// Deactivates it inside `context` (nothing when it has no IObjectControl).
void DeactivateIn(IObjectContext* context, IUnknown* object);

class HostObjectContext final : public IObjectContext {
public:
    // Starts with one reference, the creator's.
    HostObjectContext(ClassCatalog& catalog, Metrics& metrics);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** object) override;
    HRESULT SetComplete() override;
    HRESULT SetAbort() override;
    HRESULT EnableCommit() override { return S_OK; }
    HRESULT DisableCommit() override { return S_OK; }
    std::int32_t IsInTransaction() override { return 0; }
    std::int32_t IsSecurityEnabled() override { return 0; }

    // Objects created in this context that nobody but the context holds any
    // more: deactivated and released. Run after each call of the creator.
    void releaseUnusedObjects();
    // Every object created in this context, held or not (the creator is gone).
    void releaseAllObjects();

private:
    ~HostObjectContext() = default;
    void releaseObjects(bool onlyUnused);

    ClassCatalog& catalog_;
    Metrics& metrics_;
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::vector<IUnknown*> created_;  // one reference each, the context's
};

}  // namespace oriel::host
