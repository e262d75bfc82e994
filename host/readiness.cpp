#include "host/readiness.h"

#include "host/host_error.h"
#include "host/hosted_object.h"
#include "host/log.h"
#include "host/metrics.h"
#include "platform/automation/errorinfo.h"

namespace oriel::host {
namespace {

constexpr auto kAnswerKept = std::chrono::seconds(2);

}  // namespace

bool Readiness::ready() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (everChecked_ && now - checked_ < kAnswerKept) return ready_;
    bool ready = false;
    std::string why;
    try {
        CLSID clsid;
        ClearErrorInfo();
        if (HRESULT hr = catalog_.resolve(progId_, &clsid); FAILED(hr))
            throw HostError(404, hr, FailureMessage(hr));
        // Its votes count nowhere: a probe is not a client's object.
        Metrics unrecorded;
        HostedObject probe(catalog_, unrecorded, clsid, "readiness");
        probe.close();
        ready = true;
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!everChecked_ || ready != ready_)
        logLine(ready ? "ready: " + progId_ + " objects can be activated"
                      : "not ready: " + progId_ + " objects cannot be activated: " + why);
    ready_ = ready;
    everChecked_ = true;
    checked_ = std::chrono::steady_clock::now();
    return ready_;
}

}  // namespace oriel::host
