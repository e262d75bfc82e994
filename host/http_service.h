// The HTTP face of the host: routes, access check, JSON bodies, status codes,
// the call log and the metrics. Status codes:
//   200 call completed (its HRESULT, success or failure, is in the body),
//       object released, health, metrics
//   201 object created
//   400 the request is at fault: body not JSON, unknown method, wrong
//       argument count or type, bad tagged value, malformed HTTP
//   401 missing or wrong bearer token
//   404 unknown or released object, class not registered, no such endpoint
//   413 body too large, or arguments that decode to too much
//   500 the object could not be created or activated; a fault of the host
//   503 the class's object cap is reached, or the host is shutting down
// The body of a request is JSON whatever its declared Content-Type. /healthz
// and /readyz need no token and tell nothing but whether the host lives and
// whether its objects can reach their database.
#pragma once

#include <atomic>

#include "host/access.h"
#include "host/http_server.h"
#include "host/json_variant.h"
#include "host/metrics.h"
#include "host/object_table.h"
#include "host/readiness.h"

namespace oriel::host {

class HttpService final : public HttpHandler {
public:
    HttpService(ObjectTable& objects, Metrics& metrics, AccessPolicy& access, Readiness& readiness, DecodeLimits limits)
        : objects_(objects), metrics_(metrics), access_(access), readiness_(readiness), limits_(limits) {}

    std::optional<HttpReply> screen(const HttpHead& head) override;
    HttpReply handle(const HttpHead& head, std::string body) override;
    HttpReply refusal(int status, const std::string& message) override;
    void timedOut() override;

    // Health turns to "stopping" and creation is refused.
    void beginShutdown();

private:
    HttpReply createObject(const std::string& caller, std::string body);
    HttpReply invoke(const std::string& id, const std::string& caller, std::string body);
    HttpReply releaseObject(const std::string& id, const std::string& caller);

    ObjectTable& objects_;
    Metrics& metrics_;
    AccessPolicy& access_;
    Readiness& readiness_;
    DecodeLimits limits_;
    std::atomic<bool> stopping_{false};
};

}  // namespace oriel::host
