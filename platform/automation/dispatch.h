// IDispatch, IClassFactory and the structures of late-bound calls, as plain
// function tables in COM slot order (see unknown.h).
#pragma once

#include <cstdint>

#include "platform/automation/bstr.h"
#include "platform/automation/unknown.h"
#include "platform/automation/variant.h"

namespace oriel {

using DISPID = std::int32_t;
using LCID = std::uint32_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// Arguments arrive last to first, as COM passes them.
struct DISPPARAMS {
    VARIANT* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

struct EXCEPINFO {
    WORD wCode = 0;
    WORD wReserved = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    BSTR bstrHelpFile = nullptr;
    std::uint32_t dwHelpContext = 0;
    void* pvReserved = nullptr;
    void* pfnDeferredFillIn = nullptr;
    SCODE scode = 0;
};

struct InterfaceInfo;

// The type information of a dispatch interface. Unlike the full ITypeInfo of
// the platform it hands out the compiled description itself: callers (the
// network host, tools) read method names, parameters and types from it.
struct ITypeInfo : IUnknown {
    virtual const InterfaceInfo* GetInterfaceInfo() = 0;

protected:
    ~ITypeInfo() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(std::int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Frees the strings an EXCEPINFO holds.
void ClearExcepInfo(EXCEPINFO* info);

}  // namespace oriel
