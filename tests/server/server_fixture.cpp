#include "server_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/profile/profile.h"
#include "server/config/global.h"

namespace oriel::test {

ServerLibrary::ServerLibrary(const std::string& dataSource) {
    char pattern[] = "/tmp/oriel-server-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::filesystem::copy_file(ORIEL_PUBLIC_SO, folder_ + "/OrielPublic.so");
    // The bureau runner is looked for beside the library.
    auto runner = std::filesystem::path(ORIEL_PUBLIC_SO).parent_path() / "orielsirunner";
    if (std::filesystem::exists(runner)) std::filesystem::copy_file(runner, folder_ + "/orielsirunner");
    std::string ini = folder_ + "/OrielPublic.ini";
    profile::WriteString(ini, "Connect Setting", "DataSource", ScrambleText(dataSource));
    profile::WriteString(ini, "Connect Setting", "User", ScrambleText("oriel"));
    profile::WriteString(ini, "Connect Setting", "Password", ScrambleText("qx"));
    handle_ = dlopen((folder_ + "/OrielPublic.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
}

ServerLibrary::~ServerLibrary() {
    // The library stays loaded (its factory lives for the process); only the
    // folder goes.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string OpenTransactions(const TestDatabase& db) {
    return db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND state LIKE 'idle in transaction%'");
}

void* ServerLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

IPublicServer* ServerLibrary::create() const {
    using GetClassObject = HRESULT (*)(const CLSID&, const IID&, void**);
    auto get = reinterpret_cast<GetClassObject>(symbol("DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (!get || FAILED(get(CLSID_PublicServer, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        throw std::runtime_error("no class factory");
    IPublicServer* server = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IPublicServer, reinterpret_cast<void**>(&server));
    factory->Release();
    if (FAILED(hr)) throw std::runtime_error("CreateInstance failed");
    return server;
}

}  // namespace oriel::test
