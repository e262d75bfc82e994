// A private copy of OrielPublic.so in a temporary folder with its own
// OrielPublic.ini, loaded through its entry points like a COM client would.
#pragma once

#include <string>

#include "server/com/interfaces.h"
#include "support/test_database.h"

namespace oriel::test {

class ServerLibrary {
public:
    // The ini beside the copy names `dataSource` (scrambled, as the tool that
    // writes it does); user oriel, password qx.
    explicit ServerLibrary(const std::string& dataSource);
    ~ServerLibrary();
    ServerLibrary(const ServerLibrary&) = delete;
    ServerLibrary& operator=(const ServerLibrary&) = delete;

    // A new PublicServer object (one reference, released by the caller).
    IPublicServer* create() const;
    // The library's exported function of that name.
    void* symbol(const char* name) const;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    void* handle_ = nullptr;
};

// How many sessions on the database sit in an open transaction between
// statements: a method that returned must have left none.
std::string OpenTransactions(const TestDatabase& db);

// Releases an interface at the end of a scope.
template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

}  // namespace oriel::test
