#include "server/module/class_factory.h"

#include <atomic>

#include "server/module/public_server.h"

namespace oriel {
namespace {

std::atomic<long> locks{0};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }   // static: lives as long as the process
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return TPublicServer::create(iid, object);
    }

    HRESULT LockServer(std::int32_t lock) override {
        if (lock) ++locks;
        else --locks;
        return S_OK;
    }
};

Factory factory;  // made at load, as the unit's initialisation did

}  // namespace

IClassFactory& PublicServerFactory() { return factory; }
long ServerLocks() { return locks.load(); }

}  // namespace oriel
