#include "host/object_table.h"

#include <charconv>
#include <vector>

#include "host/host_error.h"
#include "host/log.h"
#include "host/random_id.h"
#include "platform/automation/errorinfo.h"
#include "platform/registry/com_errors.h"

namespace oriel::host {
namespace {

constexpr auto kSweepInterval = std::chrono::milliseconds(250);

std::optional<long long> wholeNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size() || n < 0) return std::nullopt;
    return n;
}

}  // namespace

ClassLimits LimitsOfClass(ClassCatalog& catalog, REFCLSID clsid, const LimitOverrides& overrides) {
    ClassLimits limits{kDefaultIdleTimeout, kDefaultMaxObjects};
    if (auto minutes = wholeNumber(catalog.classValue(clsid, "Timeout")))
        limits.idleTimeout = std::chrono::minutes(*minutes);
    if (auto max = wholeNumber(catalog.classValue(clsid, "MaxObjects")); max && *max > 0)
        limits.maxObjects = static_cast<std::size_t>(*max);
    if (overrides.idleTimeout) limits.idleTimeout = *overrides.idleTimeout;
    if (overrides.maxObjects) limits.maxObjects = *overrides.maxObjects;
    return limits;
}

ObjectTable::ObjectTable(ClassCatalog& catalog, Metrics& metrics, LimitOverrides overrides)
    : catalog_(catalog), metrics_(metrics), overrides_(overrides), sweeper_([this] { sweepIdle(); }) {}

ObjectTable::~ObjectTable() { releaseAll(); }

ClassLimits ObjectTable::limitsOf(REFCLSID clsid) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = limits_.find(clsid); it != limits_.end()) return it->second;
    }
    ClassLimits limits = LimitsOfClass(catalog_, clsid, overrides_);
    std::lock_guard lock(mutex_);
    if (limits_.emplace(clsid, limits).second)
        logLine("class " + clsid.toString() + ": idle timeout " + std::to_string(limits.idleTimeout.count()) +
                " s, at most " + std::to_string(limits.maxObjects) + " objects");
    return limits;
}

std::map<std::string, ObjectTable::Entry>::iterator ObjectTable::ownedEntry(const std::string& id,
                                                                          const std::string& owner) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.owner != owner)
        throw HostError(404, RPC_E_DISCONNECTED, "no object with this id (never created, released or timed out)");
    return it;
}

std::string ObjectTable::create(std::string_view progIdOrClsid, const std::string& owner) {
    CLSID found;
    ClearErrorInfo();
    if (HRESULT hr = catalog_.resolve(progIdOrClsid, &found); FAILED(hr)) {
        bool unknown = hr == registry::CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG;
        throw HostError(unknown ? 404 : 500, hr, FailureMessage(hr));
    }
    const CLSID* clsid = &found;
    ClassLimits limits = limitsOf(*clsid);
    {
        std::lock_guard lock(mutex_);
        if (!creating_) throw HostError(503, CO_E_SERVER_STOPPING, "the host is shutting down");
        std::size_t& reserved = reserved_[*clsid];
        if (reserved >= limits.maxObjects)
            throw HostError(503, CO_E_ACTIVATIONFAILED_TIMEOUT,
                            "the host already serves " + std::to_string(reserved) + " objects of '" +
                                std::string(progIdOrClsid) + "', its limit; release one or try later");
        ++reserved;
    }
    std::shared_ptr<HostedObject> object;
    try {
        object = std::make_shared<HostedObject>(catalog_, metrics_, *clsid, newObjectId());
    } catch (...) {
        std::lock_guard lock(mutex_);
        --reserved_[*clsid];
        throw;
    }
    std::string id = object->id();
    {
        std::lock_guard lock(mutex_);
        entries_.emplace(id, Entry{object, owner, limits, std::chrono::steady_clock::now(), 0});
    }
    metrics_.objectCreated();
    publishSize();
    logLine("object " + shortId(id) + " created (" + std::string(progIdOrClsid) + ") for " + owner);
    return id;
}

CallOutcome ObjectTable::invoke(const std::string& id, const std::string& owner, CallRequest& request) {
    std::shared_ptr<HostedObject> object;
    {
        std::lock_guard lock(mutex_);
        auto it = ownedEntry(id, owner);
        ++it->second.activeCalls;
        object = it->second.object;
    }
    auto done = [&] {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(id); it != entries_.end()) {
            --it->second.activeCalls;
            it->second.lastUsed = std::chrono::steady_clock::now();
        }
    };
    try {
        CallOutcome outcome = object->invoke(request);
        done();
        return outcome;
    } catch (...) {
        done();
        throw;
    }
}

void ObjectTable::release(const std::string& id, const std::string& owner) {
    std::shared_ptr<HostedObject> object;
    {
        std::lock_guard lock(mutex_);
        auto it = ownedEntry(id, owner);
        object = std::move(it->second.object);
        entries_.erase(it);
    }
    object->close();
    {
        std::lock_guard lock(mutex_);
        --reserved_[object->clsid()];
    }
    metrics_.objectReleased("client");
    publishSize();
    logLine("object " + shortId(id) + " released");
}

std::size_t ObjectTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void ObjectTable::publishSize() { metrics_.setLiveObjects(size()); }

void ObjectTable::releaseIdle() {
    std::vector<std::shared_ptr<HostedObject>> idle;
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            const Entry& e = it->second;
            if (e.activeCalls == 0 && e.limits.idleTimeout.count() > 0 && now - e.lastUsed >= e.limits.idleTimeout) {
                idle.push_back(std::move(it->second.object));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& object : idle) {
        object->close();
        {
            std::lock_guard lock(mutex_);
            --reserved_[object->clsid()];
        }
        metrics_.objectReleased("idle");
        logLine("object " + shortId(object->id()) + " released after its idle timeout");
    }
    if (!idle.empty()) publishSize();
}

void ObjectTable::sweepIdle() {
    std::unique_lock lock(mutex_);
    while (sweeping_) {
        sweepWake_.wait_for(lock, kSweepInterval);
        if (!sweeping_) break;
        lock.unlock();
        releaseIdle();
        lock.lock();
    }
}

void ObjectTable::stopCreating() {
    std::lock_guard lock(mutex_);
    creating_ = false;
}

void ObjectTable::releaseAll() {
    {
        std::lock_guard lock(mutex_);
        creating_ = false;
        sweeping_ = false;
    }
    sweepWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    std::map<std::string, Entry> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(entries_);
        reserved_.clear();
    }
    for (auto& [id, entry] : all) {
        entry.object->close();
        metrics_.objectReleased("shutdown");
        logLine("object " + shortId(id) + " released at shutdown");
    }
    publishSize();
}

}  // namespace oriel::host
