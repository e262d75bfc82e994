// A small in-process server for the host tests. Every object notes its life
// ("created N", "activated N with-context", "deactivated N", "destroyed N",
// "sleeping N", "slept N") as lines in the file named by HOST_TEST_EVENTS,
// so the tests can watch from outside the host process.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/automation/errorinfo.h"
#include "platform/automation/object_context.h"
#include "platform/automation/oledate.h"
#include "platform/automation/dispatch_thunk.h"
#include "platform/automation/invoke.h"
#include "tests/host/testobject/test_object.h"

namespace oriel::detail {
// In/out doubles and dates and booleans by value, which the server's own
// interfaces do not use.
template <>
struct ArgFrom<double*> {
    static double* get(VARIANT& v) { return &v.dblVal; }
};
template <>
struct ArgFrom<VARIANT_BOOL> {
    static VARIANT_BOOL get(VARIANT& v) { return v.boolVal; }
};
}  // namespace oriel::detail

namespace oriel::hosttest {
namespace {

std::atomic<LONG32> instances{0};

void note(const std::string& line) {
    const char* path = std::getenv("HOST_TEST_EVENTS");
    if (!path) return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// The rendezvous of Meet, shared by all objects of the process.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int rounds = 0;  // meetings completed
} meeting;

ParamInfo in(std::string_view name, VARTYPE type) { return {name, type, ParamDirection::In}; }
ParamInfo inOut(std::string_view name, VARTYPE type) { return {name, type, ParamDirection::InOut}; }
ParamInfo out(std::string_view name, VARTYPE type) { return {name, type, ParamDirection::Out}; }
ParamInfo result(VARTYPE type) { return {"Result", type, ParamDirection::Out, true}; }

const InterfaceInfo& testTypeInfo() {
    static const InterfaceInfo info = [] {
        InterfaceInfo i{"ITestObject", IID_ITestObject, "Host test object", {}};
        i.methods.push_back({"Echo", 1, 1, {in("piValue", VT_VARIANT), result(VT_VARIANT)}, "", thunk<&ITestObject::Echo>});
        i.methods.push_back({"TypeOf", 2, 2, {in("piValue", VT_VARIANT), result(VT_BSTR)}, "", thunk<&ITestObject::TypeOf>});
        i.methods.push_back({"Mix", 3, 3,
                             {in("piNum", VT_I4), in("piText", VT_BSTR), in("piReal", VT_R8), in("piWhen", VT_DATE),
                              inOut("pvNum", VT_I4), inOut("pvText", VT_BSTR), inOut("pvReal", VT_R8),
                              inOut("pvWhen", VT_DATE), inOut("pvAny", VT_VARIANT), inOut("pvFlag", VT_BOOL),
                              out("poInfo", VT_BSTR), result(VT_BOOL)},
                             "", thunk<&ITestObject::Mix>});
        i.methods.push_back({"Fail", 4, 4, {in("piMessage", VT_BSTR), inOut("pvStep", VT_I4)}, "", thunk<&ITestObject::Fail>});
        i.methods.push_back({"Sleep", 5, 5, {in("piMillis", VT_I4)}, "", thunk<&ITestObject::Sleep>});
        i.methods.push_back({"Meet", 6, 6, {in("piParties", VT_I4), in("piWaitMillis", VT_I4), result(VT_I4)}, "",
                             thunk<&ITestObject::Meet>});
        i.methods.push_back({"Spawn", 7, 7, {in("piKeep", VT_BOOL), out("poReport", VT_BSTR), result(VT_I4)}, "",
                             thunk<&ITestObject::Spawn>});
        i.methods.push_back({"State", 8, 8,
                             {out("poInstance", VT_I4), out("poActivations", VT_I4), out("poContextAtActivation", VT_BOOL)},
                             "", thunk<&ITestObject::State>});
        i.methods.push_back({"Big", 9, 9, {in("piMegabytes", VT_I4), result(VT_VARIANT)}, "", thunk<&ITestObject::Big>});
        return i;
    }();
    return info;
}

class TestTypeInfo final : public ITypeInfo {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    ULONG AddRef() override { return 2; }  // static: lives as long as the library
    ULONG Release() override { return 1; }
    const InterfaceInfo* GetInterfaceInfo() override { return &testTypeInfo(); }
} typeInfo;

class TestObject final : public ITestObject, public IObjectControl {
public:
    explicit TestObject(bool typed) : typed_(typed), instance_(++instances) {
        note("created " + std::to_string(instance_));
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITestObject)
            *object = static_cast<ITestObject*>(this);
        else if (iid == IID_IObjectControl)
            *object = static_cast<IObjectControl*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = typed_ ? 1 : 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!typed_ || index != 0) return DISP_E_BADINDEX;
        *info = &typeInfo;
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
        return DispatchGetIDsOfNames(testTypeInfo(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                   UINT* argErr) override {
        HRESULT hr = DispatchInvoke(testTypeInfo(), static_cast<ITestObject*>(this), id, flags, params, result,
                                    excepInfo, argErr);
        if (hr == DISP_E_EXCEPTION && excepInfo && BstrView(excepInfo->bstrDescription).starts_with(u"surrogate:")) {
            std::u16string broken = u"\xD800" + std::u16string(BstrView(excepInfo->bstrDescription).substr(10));
            SysFreeString(excepInfo->bstrDescription);
            excepInfo->bstrDescription = SysAllocStringLen(broken.data(), static_cast<UINT>(broken.size()));
        }
        return hr;
    }

    HRESULT Echo(VARIANT piValue, VARIANT* Result) override { return VariantCopy(Result, &piValue); }

    HRESULT TypeOf(VARIANT piValue, BSTR* Result) override {
        *Result = Bstr(VarTypeName(piValue.vt)).detach();
        return S_OK;
    }

    HRESULT Mix(LONG32 piNum, BSTR piText, double piReal, DATE piWhen, LONG32* pvNum, BSTR* pvText, double* pvReal,
                DATE* pvWhen, VARIANT* pvAny, VARIANT_BOOL* pvFlag, BSTR* poInfo, VARIANT_BOOL* Result) override {
        *pvNum += piNum;
        std::u16string joined = Bstr::copyOf(*pvText).toUtf16() + Bstr::copyOf(piText).toUtf16();
        SysFreeString(*pvText);
        *pvText = Bstr(joined).detach();
        *pvReal += piReal;
        *pvWhen += 1;
        Variant before = Variant::attach(*pvAny);
        *pvAny = Variant(std::vector<Variant>{before, Variant(piNum)}).detach();
        *pvFlag = *pvFlag ? VARIANT_FALSE : VARIANT_TRUE;
        SysFreeString(*poInfo);
        *poInfo = Bstr(FormatOleDate(OleDate{piWhen})).detach();
        *Result = piReal > 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT Fail(BSTR piMessage, LONG32* pvStep) override {
        *pvStep = 7;
        if (IObjectContext* context = GetObjectContext()) context->SetAbort();
        SetErrorInfo(IID_ITestObject, kTestErrorSource, Bstr::copyOf(piMessage).toUtf8());
        return E_UNEXPECTED;
    }

    HRESULT Sleep(LONG32 piMillis) override {
        note("sleeping " + std::to_string(instance_));
        std::this_thread::sleep_for(std::chrono::milliseconds(piMillis));
        note("slept " + std::to_string(instance_));
        return S_OK;
    }

    HRESULT Meet(LONG32 piParties, LONG32 piWaitMillis, LONG32* Result) override {
        std::unique_lock lock(meeting.mutex);
        int round = meeting.rounds;
        if (++meeting.inside >= piParties) {
            ++meeting.rounds;
            meeting.changed.notify_all();
        }
        bool met = meeting.changed.wait_for(lock, std::chrono::milliseconds(piWaitMillis),
                                            [&] { return meeting.rounds != round; });
        *Result = met ? piParties : meeting.inside;
        --meeting.inside;
        return S_OK;
    }

    HRESULT Spawn(VARIANT_BOOL piKeep, BSTR* poReport, LONG32* Result) override {
        IObjectContext* context = GetObjectContext();
        if (!context) {
            SetErrorInfo(IID_ITestObject, kTestErrorSource, "no object context");
            return E_UNEXPECTED;
        }
        ITestObject* second = nullptr;
        HRESULT hr = context->CreateInstance(CLSID_TestObject, IID_ITestObject, reinterpret_cast<void**>(&second));
        if (FAILED(hr)) return hr;
        auto* object = static_cast<TestObject*>(second);
        *Result = object->instance_;
        SysFreeString(*poReport);
        *poReport = Bstr(object->activationContext_ == context ? "same-context" : "other-context").detach();
        if (piKeep) {
            if (kept_) kept_->Release();
            kept_ = second;
        } else {
            second->Release();
        }
        return S_OK;
    }

    HRESULT State(LONG32* poInstance, LONG32* poActivations, VARIANT_BOOL* poContextAtActivation) override {
        *poInstance = instance_;
        *poActivations = activations_;
        *poContextAtActivation = activationContext_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT Big(LONG32 piMegabytes, VARIANT* Result) override {
        static const std::string head = "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><ROWDATA>";
        static const std::string row = "<ROW NAME=\"病人 &amp; \"/>\n";
        static const std::string tail = "</ROWDATA></DATAPACKET>";
        const std::size_t rows = (static_cast<std::size_t>(piMegabytes) << 20) / row.size();
        const std::size_t size = head.size() + rows * row.size() + tail.size();
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
        if (!array) return E_OUTOFMEMORY;
        char* at = static_cast<char*>(array->pvData);
        at = std::copy(head.begin(), head.end(), at);
        for (std::size_t r = 0; r < rows; ++r) at = std::copy(row.begin(), row.end(), at);
        std::copy(tail.begin(), tail.end(), at);
        VariantClear(Result);
        Result->vt = VT_ARRAY | VT_UI1;
        Result->parray = array;
        return S_OK;
    }

    HRESULT Activate() override {
        if (std::getenv("HOST_TEST_REFUSE_ACTIVATION")) return E_FAIL;
        ++activations_;
        activationContext_ = GetObjectContext();
        note("activated " + std::to_string(instance_) + (activationContext_ ? " with-context" : " without-context"));
        return S_OK;
    }
    void Deactivate() override {
        note("deactivated " + std::to_string(instance_));
        if (IObjectContext* context = GetObjectContext()) context->SetComplete();
    }
    std::int32_t CanBePooled() override { return 0; }

private:
    ~TestObject() {
        if (kept_) kept_->Release();
        note("destroyed " + std::to_string(instance_));
    }

    bool typed_;
    LONG32 instance_;
    std::atomic<ULONG> refs_{1};
    LONG32 activations_ = 0;
    IObjectContext* activationContext_ = nullptr;
    ITestObject* kept_ = nullptr;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(bool typed) : typed_(typed) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* created = new TestObject(typed_);
        HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    HRESULT LockServer(std::int32_t) override { return S_OK; }

private:
    bool typed_;
};

Factory typedFactory(true);
Factory untypedFactory(false);

}  // namespace
}  // namespace oriel::hosttest

extern "C" __attribute__((visibility("default"))) oriel::HRESULT DllGetClassObject(oriel::REFCLSID clsid,
                                                                                  oriel::REFIID iid, void** object) {
    using namespace oriel::hosttest;
    if (clsid == CLSID_TestObject) return typedFactory.QueryInterface(iid, object);
    if (clsid == CLSID_UntypedObject) return untypedFactory.QueryInterface(iid, object);
    *object = nullptr;
    return oriel::CLASS_E_CLASSNOTAVAILABLE;
}
