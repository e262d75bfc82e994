#include "server/module/public_server.h"

#include <cstdio>
#include <new>

#include "platform/automation/errorinfo.h"
#include "platform/automation/errors.h"
#include "platform/automation/invoke.h"
#include "server/config/global.h"
#include "server/module/provider_set.h"

namespace oriel {
namespace {

std::atomic<long> liveCount{0};

// The type information handed to late-bound callers: one static object.
struct PublicServerTypeInfoObject final : ITypeInfo {
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    const InterfaceInfo* GetInterfaceInfo() override { return &PublicServerTypeInfo(); }
};
PublicServerTypeInfoObject typeInfoObject;

}  // namespace

TPublicServer::TPublicServer()
    : qryTmp(adoc, "qryTmp"),
      qryTmp1(adoc, "qryTmp1"),
      qryUpdate(adoc, "qryUpdate"),
      qryTmpActLog(adoc, "qryTmpActLog"),
      qryCommanText(adoc, "qryCommanText"),
      qryStaff(adoc, "qryStaff"),
      qryActStaff(adoc, "qryActStaff"),
      qryMain(adoc, "qryMain"),
      qryBody(adoc, "qryBody"),
      qryMatAplP(adoc, "qryMatAplP"),
      qryMatAplC(adoc, "qryMatAplC"),
      qryPatCost(adoc, "qryPatCost"),
      qryInfect(adoc, "qryInfect"),
      stpPub(adoc, "stpPub"),
      spGenSpPrice(adoc, "spGenSpPrice"),
      spUpdPatCost(adoc, "spUpdPatCost"),
      spGreenOpen(adoc, "spGreenOpen"),
      spGreenEnd(adoc, "spGreenEnd"),
      spGenActLog(adoc, "spGenActLog"),
      spGETSTDEPID(adoc, "spGETSTDEPID") {
    configureComponents();
    providers = std::make_unique<ProviderSet>(*this);
    MtsDataModuleCreate();
    ++liveCount;  // last: a constructor that throws has made no live object
}

HRESULT TPublicServer::create(REFIID iid, void** object) noexcept {
    TPublicServer* server = nullptr;
    try {
        server = new TPublicServer();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return boundaryFailure(std::current_exception());
    }
    HRESULT hr = server->QueryInterface(iid, object);
    server->Release();  // the object was born with one reference
    return hr;
}

TPublicServer::~TPublicServer() {
    providers.reset();
    --liveCount;
}

long TPublicServer::liveObjects() { return liveCount.load(); }

// ---- life ----

void TPublicServer::MtsDataModuleCreate() {
    adoc.close();
    adoc.setConnectionString(BuildConnectionString("Self.ini"));
    try {
        adoc.open();
    } catch (const std::exception& e) {
        // The object is made all the same, disconnected; the next call that
        // needs the database connects again and reports the failure then.
        std::fprintf(stderr, "OrielPublic: connecting at creation failed: %s\n", e.what());
    }
}

void TPublicServer::MtsDataModuleActivate() {
    if (!adoc.connected()) adoc.open();
}

void TPublicServer::MtsDataModuleDeactivate() {
    adoc.close();
    if (IObjectContext* context = GetObjectContext()) context->SetComplete();
}

HRESULT TPublicServer::Activate() {
    return safecall([&] { MtsDataModuleActivate(); });
}

void TPublicServer::Deactivate() {
    safecall([&] { MtsDataModuleDeactivate(); });
}

std::int32_t TPublicServer::CanBePooled() { return 0; }

void TPublicServer::ensureConnected() {
    if (!adoc.connected()) adoc.open();
}

// ---- COM boundary ----

HRESULT TPublicServer::boundaryFailure(std::exception_ptr failure) noexcept {
    HRESULT hr = E_UNEXPECTED;
    std::string message;
    std::uint32_t helpContext = 0;
    try {
        std::rethrow_exception(failure);
    } catch (const OleError& e) {
        if (e.code() < 0) hr = e.code();
        message = e.what();
        helpContext = e.helpContext();
    } catch (const Error& e) {
        message = e.what();
        helpContext = e.helpContext();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Exception of unknown type";
    }
    SetErrorInfo(IID_IPublicServer, kErrorSource, std::move(message), helpContext);
    return hr;
}

// ---- IUnknown ----

HRESULT TPublicServer::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAppServer || iid == IID_IPublicServer) {
        *object = static_cast<IPublicServer*>(this);
    } else if (iid == IID_IObjectControl) {
        *object = static_cast<IObjectControl*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG TPublicServer::AddRef() { return ++refs_; }

ULONG TPublicServer::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// ---- IDispatch ----

HRESULT TPublicServer::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TPublicServer::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    if (index != 0) return DISP_E_BADINDEX;
    *info = &typeInfoObject;
    return S_OK;
}

HRESULT TPublicServer::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) {
    return DispatchGetIDsOfNames(PublicServerTypeInfo(), names, count, ids);
}

HRESULT TPublicServer::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excepInfo, UINT* argErr) {
    return DispatchInvoke(PublicServerTypeInfo(), static_cast<IPublicServer*>(this), id, flags, params, result,
                          excepInfo, argErr);
}

}  // namespace oriel
