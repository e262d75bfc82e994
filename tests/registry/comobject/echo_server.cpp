// A minimal in-process server for the tests: one class, "OrielTest.Echo",
// whose objects answer IDispatch with one method, Add(a, b). It registers
// itself in the class registry like a real server library.
#include <atomic>
#include <string_view>

#include "platform/automation/dispatch.h"
#include "platform/automation/errorinfo.h"
#include "platform/automation/module.h"
#include "platform/registry/registry_file.h"
#include "echo_server.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace oriel;

namespace {

constexpr DISPID kDispidAdd = 1;

class EchoObject final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IDispatch) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
        if (count != 1) return DISP_E_UNKNOWNNAME;
        ids[0] = std::u16string_view(names[0]) == u"Add" ? kDispidAdd : DISPID_UNKNOWN;
        return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (id != kDispidAdd) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        const VARIANT* args = params->rgvarg;  // last argument first
        if (args[0].vt != VT_I4 || args[1].vt != VT_I4) return DISP_E_TYPEMISMATCH;
        result->vt = VT_I4;
        result->lVal = args[1].lVal + args[0].lVal;
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

class EchoFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }   // static: lives with the library
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* echo = new EchoObject;
        HRESULT hr = echo->QueryInterface(iid, object);
        echo->Release();
        return hr;
    }
    HRESULT LockServer(std::int32_t) override { return S_OK; }
};

EchoFactory factory;

std::string classKey() { return std::string("CLSID\\") + test::kEchoClsidText; }

}  // namespace

EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (clsid != test::CLSID_Echo) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(iid, object);
}

EXPORT HRESULT DllRegisterServer() {
    try {
        std::string path = ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
        registry::RegistryFile().update([&](registry::Registry& r) {
            r.setValue(classKey(), "", "Echo");
            r.setValue(classKey() + "\\InprocServer32", "", path);
            r.setValue(std::string(test::kEchoProgId) + "\\Clsid", "", test::kEchoClsidText);
        });
        return S_OK;
    } catch (const std::exception& e) {
        SetErrorInfo(GUID_NULL, test::kEchoProgId, e.what());
        return SELFREG_E_CLASS;
    }
}

EXPORT HRESULT DllUnregisterServer() {
    try {
        registry::RegistryFile().update([&](registry::Registry& r) {
            r.deleteTree(classKey());
            r.deleteTree(test::kEchoProgId);
        });
        return S_OK;
    } catch (const std::exception& e) {
        SetErrorInfo(GUID_NULL, test::kEchoProgId, e.what());
        return SELFREG_E_CLASS;
    }
}
