#include "platform/automation/invoke.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/automation/errorinfo.h"
#include "platform/automation/errors.h"

namespace oriel {
namespace {

bool sameName(std::string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (b[i] > 0x7F || std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::u16string_view view(const OLECHAR* s) {
    return s ? std::u16string_view(s) : std::u16string_view();
}

// The argument slots handed to a thunk: owned copies, cleared on the way out.
class Slots {
public:
    explicit Slots(std::size_t n) : v_(n) {
        for (auto& s : v_) VariantInit(&s);
    }
    ~Slots() {
        for (auto& s : v_) VariantClear(&s);
    }
    VARIANT& operator[](std::size_t i) { return v_[i]; }
    VARIANT* data() { return v_.data(); }

private:
    std::vector<VARIANT> v_;
};

// Reads a caller's argument into its slot as the declared type.
HRESULT loadArgument(const ParamInfo& param, const VARIANT& arg, VARIANT& slot) {
    Variant value;
    HRESULT hr = VariantCopyInd(&value, &arg);
    if (FAILED(hr)) return hr;
    if (param.type == VT_VARIANT) {
        slot = value.detach();
        return S_OK;
    }
    // A pure out parameter may arrive empty; it starts as the type's zero.
    if (param.direction == ParamDirection::Out && value.vt == VT_EMPTY) {
        slot.vt = param.type;
        return S_OK;
    }
    return VariantChangeType(&slot, &value, 0, param.type);
}

// Stores a slot's value where the caller passed the argument.
HRESULT storeArgument(const VARIANT& slot, VARIANT& arg) {
    if (!(arg.vt & VT_BYREF)) return VariantCopy(&arg, &slot);
    VARTYPE target = arg.vt & ~VT_BYREF;
    if (target == VT_VARIANT) return VariantCopy(arg.pvarVal, &slot);
    Variant converted;
    HRESULT hr = VariantChangeType(&converted, &slot, 0, target);
    if (FAILED(hr)) return hr;
    switch (target) {
        case VT_I4: *arg.plVal = converted.lVal; return S_OK;
        case VT_I2: *arg.piVal = converted.iVal; return S_OK;
        case VT_R8: *arg.pdblVal = converted.dblVal; return S_OK;
        case VT_DATE: *arg.pdate = converted.date; return S_OK;
        case VT_BOOL: *arg.pboolVal = converted.boolVal; return S_OK;
        case VT_BSTR:
            SysFreeString(*arg.pbstrVal);
            *arg.pbstrVal = converted.bstrVal;
            converted.vt = VT_EMPTY;  // ownership moved to the caller
            return S_OK;
        default: return DISP_E_TYPEMISMATCH;
    }
}

void fillExcepInfo(HRESULT hr, EXCEPINFO* excepInfo) {
    auto info = GetErrorInfo();
    if (!excepInfo) {
        if (info) SetErrorInfo(*info);  // leave it for the caller's GetErrorInfo
        return;
    }
    *excepInfo = EXCEPINFO{};
    excepInfo->scode = hr;
    if (info) {
        excepInfo->bstrSource = Bstr(info->source).detach();
        excepInfo->bstrDescription = Bstr(info->description).detach();
        excepInfo->dwHelpContext = info->helpContext;
    } else {
        excepInfo->bstrDescription = Bstr(hresultMessage(hr)).detach();
    }
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, OLECHAR** names, UINT count, DISPID* ids) {
    if (count == 0 || !names || !ids) return E_INVALIDARG;
    std::fill(ids, ids + count, DISPID_UNKNOWN);
    const MethodInfo* method = nullptr;
    for (const auto& m : info.methods) {
        if (sameName(m.name, view(names[0]))) method = &m;
    }
    if (!method) return DISP_E_UNKNOWNNAME;
    ids[0] = method->dispid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        for (std::size_t p = 0; p < method->params.size(); ++p) {
            if (sameName(method->params[p].name, view(names[i]))) ids[i] = static_cast<DISPID>(p);
        }
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchInvoke(const InterfaceInfo& info, void* object, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    const MethodInfo* method = info.findByDispid(id);
    if (!method || !method->call) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none;
    if (!params) params = &none;
    if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != method->argumentCount()) return DISP_E_BADPARAMCOUNT;

    Slots slots(method->params.size());
    std::size_t argc = params->cArgs;
    for (std::size_t i = 0; i < method->params.size(); ++i) {
        const ParamInfo& p = method->params[i];
        if (p.retval) {
            if (p.type != VT_VARIANT) slots[i].vt = p.type;  // the type's zero; a VARIANT result starts empty
            continue;
        }
        HRESULT hr = loadArgument(p, params->rgvarg[argc - 1 - i], slots[i]);
        if (FAILED(hr)) {
            if (argErr) *argErr = static_cast<UINT>(argc - 1 - i);
            return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        }
    }

    ClearErrorInfo();
    HRESULT hr = method->call(object, slots.data());

    // Out values are handed back even when the method failed: they keep what
    // it wrote before the failure. A value the caller's reference cannot
    // hold is reported rather than silently left at its old value.
    HRESULT handBack = S_OK;
    for (std::size_t i = 0; i < method->params.size(); ++i) {
        const ParamInfo& p = method->params[i];
        HRESULT stored = S_OK;
        if (p.retval) {
            if (result && SUCCEEDED(hr)) stored = VariantCopy(result, &slots[i]);
        } else if (p.direction != ParamDirection::In) {
            stored = storeArgument(slots[i], params->rgvarg[argc - 1 - i]);
            if (FAILED(stored) && argErr) *argErr = static_cast<UINT>(argc - 1 - i);
        }
        if (FAILED(stored) && SUCCEEDED(handBack)) handBack = stored;
    }
    if (FAILED(hr)) {
        fillExcepInfo(hr, excepInfo);
        return DISP_E_EXCEPTION;
    }
    return FAILED(handBack) ? handBack : hr;
}

void ClearExcepInfo(EXCEPINFO* info) {
    if (!info) return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO{};
}

}  // namespace oriel
