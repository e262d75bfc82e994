// The live objects of the host by id: creation within each class's cap,
// calls, release by the client, release of idle objects, and release of all
// of them at shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "host/class_catalog.h"
#include "host/hosted_object.h"
#include "host/metrics.h"

namespace oriel::host {

// How long an object may stay unused and how many objects of one class may
// live at once. A zero timeout keeps idle objects.
struct ClassLimits {
    std::chrono::seconds idleTimeout;
    std::size_t maxObjects;
};

// Command-line values that replace the registry's for every class.
struct LimitOverrides {
    std::optional<std::chrono::seconds> idleTimeout;
    std::optional<std::size_t> maxObjects;
};

// The class's registry values: Timeout in minutes, MaxObjects; these
// defaults where a value is missing or not a number.
inline constexpr std::chrono::minutes kDefaultIdleTimeout{20};
inline constexpr std::size_t kDefaultMaxObjects = 100;

ClassLimits LimitsOfClass(ClassCatalog& catalog, REFCLSID clsid, const LimitOverrides& overrides);

class ObjectTable {
public:
    ObjectTable(ClassCatalog& catalog, Metrics& metrics, LimitOverrides overrides);
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    // The new object's id; the object answers to `owner` only (the name of
    // the token that created it). Throws HostError: 404 class not
    // registered, 503 when the class's cap is reached or the host is
    // stopping, 500 when the object cannot be made.
    std::string create(std::string_view progIdOrClsid, const std::string& owner);
    // Throws HostError 404 for an unknown or released id, or an object of
    // another owner (the same answer: the id tells a stranger nothing), and
    // whatever the call raises (see InvokeFromJson).
    CallOutcome invoke(const std::string& id, const std::string& owner, CallRequest& request);
    // Deactivates and releases; waits for a running call. 404 as for invoke.
    void release(const std::string& id, const std::string& owner);

    std::size_t size() const;
    // Releases objects idle for longer than their class's timeout.
    void releaseIdle();
    // From now on creation is refused.
    void stopCreating();
    // Releases every object (after the running calls end); stops the sweeper.
    void releaseAll();

private:
    struct Entry {
        std::shared_ptr<HostedObject> object;
        std::string owner;
        ClassLimits limits;
        std::chrono::steady_clock::time_point lastUsed;
        int activeCalls = 0;
    };

    ClassLimits limitsOf(REFCLSID clsid);
    // The entry of `id` if `owner` owns it; the mutex is held.
    std::map<std::string, Entry>::iterator ownedEntry(const std::string& id, const std::string& owner);
    void sweepIdle();
    void publishSize();

    ClassCatalog& catalog_;
    Metrics& metrics_;
    LimitOverrides overrides_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::unordered_map<CLSID, std::size_t> reserved_;  // live and being created, by class
    std::unordered_map<CLSID, ClassLimits> limits_;
    bool creating_ = true;
    bool sweeping_ = true;
    std::condition_variable sweepWake_;
    std::thread sweeper_;
};

}  // namespace oriel::host
