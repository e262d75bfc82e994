// The transaction-server object context, as a host provides it: objects that
// implement IObjectControl are activated after creation and deactivated before
// release; while the host runs a call (or the activation) on a thread, the
// object finds its context with GetObjectContext(). Outside such a host there
// is no context and GetObjectContext() answers nullptr.
#pragma once

#include <cstdint>

#include "platform/automation/unknown.h"

namespace oriel {

inline constexpr IID IID_IObjectControl = {0x51372AEC, 0xCAE7, 0x11CF, {0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25}};
inline constexpr IID IID_IObjectContext = {0x51372AE0, 0xCAE7, 0x11CF, {0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25}};

struct IObjectControl : IUnknown {
    virtual HRESULT Activate() = 0;
    virtual void Deactivate() = 0;
    virtual std::int32_t CanBePooled() = 0;  // a BOOL: nonzero when the object may be pooled

protected:
    ~IObjectControl() = default;
};

struct IObjectContext : IUnknown {
    // Creates an object in the same context (activated like the caller).
    virtual HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** object) = 0;
    virtual HRESULT SetComplete() = 0;
    virtual HRESULT SetAbort() = 0;
    virtual HRESULT EnableCommit() = 0;
    virtual HRESULT DisableCommit() = 0;
    virtual std::int32_t IsInTransaction() = 0;
    virtual std::int32_t IsSecurityEnabled() = 0;

protected:
    ~IObjectContext() = default;
};

// The context of the call running on this thread (not AddRef'd), or nullptr.
IObjectContext* GetObjectContext();

// Makes `context` the current one on this thread for the scope's life.
class ObjectContextScope {
public:
    explicit ObjectContextScope(IObjectContext* context);
    ~ObjectContextScope();
    ObjectContextScope(const ObjectContextScope&) = delete;
    ObjectContextScope& operator=(const ObjectContextScope&) = delete;

private:
    IObjectContext* previous_;
};

}  // namespace oriel
