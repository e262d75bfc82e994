// Counters of the host, rendered in the Prometheus text format.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/automation/hresult.h"

namespace oriel::host {

class Metrics {
public:
    void setLiveObjects(std::size_t count);
    void objectCreated();
    // reason: "client", "idle", "shutdown".
    void objectReleased(const std::string& reason);
    // A call that reached the object's method.
    void callFinished(const std::string& method, HRESULT hr, double seconds);
    // reason: "unauthorized", "bad_request", "not_found", "capacity", "stopping", ...
    void requestRejected(const std::string& reason);
    // vote: "complete" or "abort".
    void contextVote(const std::string& vote);

    std::string render() const;

    static constexpr std::array<double, 12> kBuckets{0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,  0.5,   1,    2.5,   10,   60};

private:
    mutable std::mutex mutex_;
    std::size_t live_ = 0;
    std::uint64_t created_ = 0;
    std::map<std::string, std::uint64_t> released_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> calls_;  // (method, class)
    std::array<std::uint64_t, kBuckets.size()> buckets_{};
    std::uint64_t callCount_ = 0;
    double callSeconds_ = 0;
    std::map<std::string, std::uint64_t> rejected_;
    std::map<std::string, std::uint64_t> votes_;
};

}  // namespace oriel::host
