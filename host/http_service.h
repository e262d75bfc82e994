// The HTTP face of the host: routes, access check, JSON bodies, status codes,
// the call log and the metrics. Status codes:
//   200 call completed (its HRESULT, success or failure, is in the body),
//       object released, health, metrics
//   201 object created
//   400 the request is at fault: body not JSON, unknown method, wrong
//       argument count or type, bad tagged value
//   401 missing or wrong bearer token
//   404 unknown or released object, class not registered, no such endpoint
//   413 body too large
//   500 the object could not be created or activated; a fault of the host
//   503 the class's object cap is reached, or the host is shutting down
#pragma once

#include <atomic>

#include <httplib.h>

#include "host/access.h"
#include "host/metrics.h"
#include "host/object_table.h"

namespace oriel::host {

// Largest request body: data packets travel inside it.
inline constexpr std::size_t kMaxBodyBytes = 256u << 20;

class HttpService {
public:
    HttpService(ObjectTable& objects, Metrics& metrics, AccessPolicy access)
        : objects_(objects), metrics_(metrics), access_(std::move(access)) {}

    void install(httplib::Server& server);
    // Health turns to "stopping" and creation is refused.
    void beginShutdown();

private:
    void createObject(const httplib::Request& req, httplib::Response& res);
    void invoke(const httplib::Request& req, httplib::Response& res);
    void releaseObject(const httplib::Request& req, httplib::Response& res);

    ObjectTable& objects_;
    Metrics& metrics_;
    AccessPolicy access_;
    std::atomic<bool> stopping_{false};
};

}  // namespace oriel::host
