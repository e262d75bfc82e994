// IUnknown as a plain function table: virtual functions in COM slot order and
// no virtual destructor, so an object pointer is binary-compatible with COM's.
#pragma once

#include <cstdint>

#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"

namespace oriel {

using ULONG = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using UINT = std::uint32_t;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Declared with the dispatch plumbing; VARIANT only holds and counts it.
// IDispatch derives from IUnknown alone, so its pointer is also an IUnknown
// pointer.
struct IDispatch;

inline IUnknown* asUnknown(IDispatch* dispatch) { return reinterpret_cast<IUnknown*>(dispatch); }

}  // namespace oriel
