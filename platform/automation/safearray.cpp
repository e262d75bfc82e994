#include "platform/automation/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/automation/bstr.h"
#include "platform/automation/variant.h"

namespace oriel {
namespace {

// The block before the descriptor; its last four bytes hold the VARTYPE.
constexpr std::size_t kHeader = 16;
constexpr std::uint64_t kMaxDataBytes = std::uint64_t{1} << 40;

std::uint32_t elementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
    }
}

USHORT featuresOf(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    default: return FADF_HAVEVARTYPE;
    }
}

char* headerOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - kHeader; }

VARTYPE storedVartype(SAFEARRAY* array) {
    std::uint32_t vt;
    std::memcpy(&vt, reinterpret_cast<char*>(array) - sizeof vt, sizeof vt);
    return static_cast<VARTYPE>(vt);
}

std::uint64_t cellCount(UINT dims, const SAFEARRAYBOUND* bounds) {
    std::uint64_t cells = 1;
    for (UINT i = 0; i < dims; ++i) {
        cells *= bounds[i].cElements;
        if (cells > kMaxDataBytes) return kMaxDataBytes + 1;
    }
    return cells;
}

// Frees what the elements own; leaves the bytes as they are.
void releaseElements(SAFEARRAY* array) {
    if (!array->pvData) return;
    std::uint64_t cells = cellCount(array->cDims, array->rgsabound);
    if (array->fFeatures & FADF_BSTR) {
        auto* items = static_cast<BSTR*>(array->pvData);
        for (std::uint64_t i = 0; i < cells; ++i) SysFreeString(items[i]);
    } else if (array->fFeatures & FADF_VARIANT) {
        auto* items = static_cast<VARIANT*>(array->pvData);
        for (std::uint64_t i = 0; i < cells; ++i) VariantClear(&items[i]);
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* items = static_cast<IUnknown**>(array->pvData);
        for (std::uint64_t i = 0; i < cells; ++i)
            if (items[i]) items[i]->Release();
    }
}

bool validArray(SAFEARRAY* array) { return array && array->cDims > 0; }

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    std::uint32_t size = elementSize(vt);
    if (size == 0 || dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
    std::uint64_t cells = cellCount(dims, bounds);
    if (cells * size > kMaxDataBytes) return nullptr;

    std::size_t descriptorBytes = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(std::calloc(1, kHeader + descriptorBytes));
    if (!block) return nullptr;
    auto* array = reinterpret_cast<SAFEARRAY*>(block + kHeader);
    std::uint32_t storedVt = vt;
    std::memcpy(block + kHeader - sizeof storedVt, &storedVt, sizeof storedVt);
    array->cDims = static_cast<USHORT>(dims);
    array->fFeatures = featuresOf(vt);
    array->cbElements = size;
    for (UINT i = 0; i < dims; ++i) array->rgsabound[i] = bounds[dims - 1 - i];
    // Zeroed cells are empty VARIANTs, null BSTRs and null interfaces.
    array->pvData = std::calloc(cells ? cells : 1, size);
    if (!array->pvData) {
        std::free(block);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    releaseElements(array);
    std::free(array->pvData);
    std::free(headerOf(array));
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) {
    if (!validArray(array) || !lowerBound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    *lowerBound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) {
    if (!validArray(array) || !upperBound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
    *upperBound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    if (!(array->fFeatures & FADF_HAVEVARTYPE)) return E_INVALIDARG;
    *vt = storedVartype(array);
    return S_OK;
}

ULONG SafeArrayElementCount(SAFEARRAY* array) {
    if (!validArray(array)) return 0;
    return static_cast<ULONG>(cellCount(array->cDims, array->rgsabound));
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) {
    if (!validArray(array) || !indices || !element) return E_INVALIDARG;
    // indices[0] is the leftmost dimension, stored last in rgsabound.
    std::uint64_t offset = 0;
    std::uint64_t stride = 1;
    for (UINT d = 0; d < array->cDims; ++d) {
        const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - 1 - d];
        std::int64_t i = static_cast<std::int64_t>(indices[d]) - b.lLbound;
        if (i < 0 || i >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
        offset += static_cast<std::uint64_t>(i) * stride;
        stride *= b.cElements;
    }
    *element = static_cast<char*>(array->pvData) + offset * array->cbElements;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr)) return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
    if (!value) return E_INVALIDARG;
    void* cell;
    HRESULT hr = SafeArrayPtrOfIndex(array, indices, &cell);
    if (FAILED(hr)) return hr;
    if (array->fFeatures & FADF_BSTR) {
        BSTR source = *static_cast<BSTR*>(cell);
        BSTR copy = SysCopyString(source);
        if (source && !copy) return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
    } else if (array->fFeatures & FADF_VARIANT) {
        auto* target = static_cast<VARIANT*>(value);
        VariantInit(target);
        return VariantCopy(target, static_cast<VARIANT*>(cell));
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* item = *static_cast<IUnknown**>(cell);
        if (item) item->AddRef();
        *static_cast<IUnknown**>(value) = item;
    } else {
        std::memcpy(value, cell, array->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value) {
    void* cell;
    HRESULT hr = SafeArrayPtrOfIndex(array, indices, &cell);
    if (FAILED(hr)) return hr;
    if (array->fFeatures & FADF_BSTR) {
        auto source = static_cast<BSTR>(const_cast<void*>(value));
        BSTR copy = SysCopyString(source);
        if (source && !copy) return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(cell));
        *static_cast<BSTR*>(cell) = copy;
    } else if (array->fFeatures & FADF_VARIANT) {
        if (!value) return E_INVALIDARG;
        // Copy aside first: the value may live inside the cell it replaces.
        VARIANT copy;
        VariantInit(&copy);
        hr = VariantCopy(&copy, static_cast<const VARIANT*>(value));
        if (FAILED(hr)) return hr;
        VariantClear(static_cast<VARIANT*>(cell));
        std::memcpy(cell, &copy, sizeof copy);
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* item = static_cast<IUnknown*>(const_cast<void*>(value));
        if (item) item->AddRef();
        IUnknown*& slot = *static_cast<IUnknown**>(cell);
        if (slot) slot->Release();
        slot = item;
    } else {
        if (!value) return E_INVALIDARG;
        std::memcpy(cell, value, array->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    if (!array) return S_OK;
    VARTYPE vt;
    if (FAILED(SafeArrayGetVartype(array, &vt))) return E_INVALIDARG;
    // Bounds in the caller's order (leftmost first).
    SAFEARRAYBOUND stackBounds[8];
    SAFEARRAYBOUND* bounds = array->cDims <= 8
                                 ? stackBounds
                                 : static_cast<SAFEARRAYBOUND*>(std::malloc(array->cDims * sizeof(SAFEARRAYBOUND)));
    if (!bounds) return E_OUTOFMEMORY;
    for (UINT i = 0; i < array->cDims; ++i) bounds[i] = array->rgsabound[array->cDims - 1 - i];
    SAFEARRAY* result = SafeArrayCreate(vt, array->cDims, bounds);
    if (bounds != stackBounds) std::free(bounds);
    if (!result) return E_OUTOFMEMORY;

    std::uint64_t cells = cellCount(array->cDims, array->rgsabound);
    if (array->fFeatures & FADF_BSTR) {
        auto* from = static_cast<BSTR*>(array->pvData);
        auto* to = static_cast<BSTR*>(result->pvData);
        for (std::uint64_t i = 0; i < cells; ++i) {
            to[i] = SysCopyString(from[i]);
            if (from[i] && !to[i]) {
                SafeArrayDestroy(result);
                return E_OUTOFMEMORY;
            }
        }
    } else if (array->fFeatures & FADF_VARIANT) {
        auto* from = static_cast<VARIANT*>(array->pvData);
        auto* to = static_cast<VARIANT*>(result->pvData);
        for (std::uint64_t i = 0; i < cells; ++i) {
            HRESULT hr = VariantCopy(&to[i], &from[i]);
            if (FAILED(hr)) {
                SafeArrayDestroy(result);
                return hr;
            }
        }
    } else {
        std::memcpy(result->pvData, array->pvData, cells * array->cbElements);
        if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            auto* items = static_cast<IUnknown**>(result->pvData);
            for (std::uint64_t i = 0; i < cells; ++i)
                if (items[i]) items[i]->AddRef();
        }
    }
    *copy = result;
    return S_OK;
}

}  // namespace oriel
