// Whether the host can serve its objects now: an object of the readiness
// class (normally the ward server, whose activation connects it to its
// database) is created, activated, deactivated and released. The answer is
// kept for a moment, so that probes in quick succession, from whoever asks,
// cost at most one object (and one database session) a while.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "host/class_catalog.h"

namespace oriel::host {

class Readiness {
public:
    Readiness(ClassCatalog& catalog, std::string progId) : catalog_(catalog), progId_(std::move(progId)) {}

    bool ready();

private:
    ClassCatalog& catalog_;
    std::string progId_;
    std::mutex mutex_;  // one probe at a time; the others take its answer
    std::chrono::steady_clock::time_point checked_{};
    bool ready_ = false;
    bool everChecked_ = false;
};

}  // namespace oriel::host
