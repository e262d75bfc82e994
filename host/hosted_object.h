// One client's object: created through the catalogue, activated in its own
// object context, called one call at a time, deactivated before release.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "host/class_catalog.h"
#include "host/invocation.h"
#include "host/metrics.h"
#include "host/object_context.h"

namespace oriel::host {

class HostedObject {
public:
    // Throws HostError (500 with the creation's HRESULT) when the object
    // cannot be made, has no IDispatch or refuses activation.
    HostedObject(ClassCatalog& catalog, Metrics& metrics, REFCLSID clsid, std::string id);
    ~HostedObject();
    HostedObject(const HostedObject&) = delete;
    HostedObject& operator=(const HostedObject&) = delete;

    const std::string& id() const { return id_; }
    const CLSID& clsid() const { return clsid_; }

    // Runs the call once no other call of this object runs. Throws
    // HostError (404) when the object was released meanwhile.
    CallOutcome invoke(CallRequest& request);
    // Deactivates and releases the object (and what it created in its
    // context), after a running call ends. Later calls find it released.
    void close();

private:
    std::string id_;
    CLSID clsid_;
    std::mutex callMutex_;  // one call at a time, as in the object's apartment
    bool closed_ = false;
    bool activated_ = false;
    HostObjectContext* context_ = nullptr;
    IDispatch* dispatch_ = nullptr;
    ITypeInfo* typeInfo_ = nullptr;
    const InterfaceInfo* info_ = nullptr;
};

}  // namespace oriel::host
