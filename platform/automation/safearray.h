// SAFEARRAY with the COM field layout. As on Windows, the element VARTYPE is
// kept in the four bytes before the descriptor (FADF_HAVEVARTYPE), and
// rgsabound lists the dimensions from the rightmost to the leftmost.
// Indices passed to Get/PutElement run from the leftmost dimension, which
// varies fastest in memory.
#pragma once

#include <cstdint>

#include "platform/automation/hresult.h"
#include "platform/automation/unknown.h"

namespace oriel {

using VARTYPE = std::uint16_t;

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// Elements of the supported types start zeroed (empty VARIANTs, null BSTRs).
// Null on an unsupported element type or a zero dimension count.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Frees the elements (BSTRs, VARIANTs, interface references) and the array.
// DISP_E_ARRAYISLOCKED while data is accessed; null is S_OK.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// dim counts from 1 (leftmost); DISP_E_BADINDEX outside 1..dims.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Copies out into *value (a BSTR*, VARIANT*, IUnknown** or pointer to the
// element type): a BSTR element gives a new BSTR, a VARIANT element a
// VariantCopy into the (initialised anew) VARIANT, an interface an AddRef'd
// reference; the caller owns the copy. DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
// Copies in; the array keeps its own copy and frees the old element. As in
// COM, `value` is the BSTR itself for BSTR arrays and the interface pointer
// itself for interface arrays, else a pointer to the value (VARIANT*, ...).
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Deep copy; *copy is null for a null source.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
// Total number of elements over all dimensions.
ULONG SafeArrayElementCount(SAFEARRAY* array);

}  // namespace oriel
