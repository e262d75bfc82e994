/*
 * Implements the HttpHandler callbacks for the host. screen runs on each request head before the
 * body is read, handle runs on the whole request, refusal answers what the framing rules reject,
 * and timedOut counts connections closed by their deadline. screen and handle both route the head
 * through routeOf, so a wrong path or method becomes Endpoint::None. Health and readiness skip the
 * token; every other endpoint needs access_.caller to yield a name, checked on the head and again
 * in handle. The create, invoke and release helpers parse JSON bodies, turn HostError into a JSON
 * error reply and record each rejection in the metrics under a reason taken from the status.
 */
#include "host/http_service.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "host/host_error.h"
#include "host/json_text.h"
#include "host/log.h"
#include "platform/automation/errors.h"

namespace oriel::host {
namespace {

enum class Endpoint { None, Health, Ready, Metrics, Create, Invoke, Release };

struct Route {
    Endpoint endpoint = Endpoint::None;
    std::string id;
};

// A known path with the wrong method gives None, which screen answers with 404. Worked cases:
// "POST /v1/objects/ab/invoke" leaves rest "ab/invoke" with slash 2, giving Invoke on "ab";
// "DELETE /v1/objects/" leaves an empty rest and gives None; "/v1/objects//invoke" has slash 0 and
// gives None.
Route routeOf(const HttpHead& head) {
    const std::string& path = head.path;
    const std::string& method = head.method;
    if (path == "/healthz") return {method == "GET" ? Endpoint::Health : Endpoint::None, {}};
    if (path == "/readyz") return {method == "GET" ? Endpoint::Ready : Endpoint::None, {}};
    if (path == "/metrics") return {method == "GET" ? Endpoint::Metrics : Endpoint::None, {}};
    if (path == "/v1/objects") return {method == "POST" ? Endpoint::Create : Endpoint::None, {}};
    static const std::string prefix = "/v1/objects/";
    if (path.rfind(prefix, 0) != 0) return {};
    std::string rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    // With no further slash the rest is the object id, and only DELETE of a non-empty id releases
    // it.
    if (slash == std::string::npos)
        return {method == "DELETE" && !rest.empty() ? Endpoint::Release : Endpoint::None, rest};
    // substr(slash) must equal "/invoke" exactly, so "ab/invoke/x" or "ab/other" fall through to
    // None.
    if (rest.substr(slash) == "/invoke" && slash > 0 && method == "POST")
        return {Endpoint::Invoke, rest.substr(0, slash)};
    return {};
}

HttpReply jsonReply(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The HRESULT is written both inside "error" and at the top level, the same top-level "hresult"
// key a call's reply carries; the message is escaped by appendJsonString.
std::string errorBody(HRESULT code, const std::string& message) {
    std::string out = "{\"error\":{\"description\":";
    appendJsonString(message, out);
    out += ",\"hresult\":" + std::to_string(code) + ",\"source\":\"orielhost\"},\"hresult\":" + std::to_string(code) + "}";
    return out;
}

HttpReply errorReply(int status, HRESULT code, const std::string& message) {
    return jsonReply(status, errorBody(code, message));
}

// The metrics label for a refused request; 431 shares "too_large" with 413, and any status not
// listed, 500 among them, counts as "error".
std::string rejectionReason(int status) {
    switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 404: return "not_found";
    case 413: return "too_large";
    case 503: return "unavailable";
    default: return status == 431 ? "too_large" : "error";
    }
}

// One decimal place: an elapsed 1.25 ms prints "1.2 ms" or "1.3 ms" as printf rounds it.
std::string milliseconds(std::chrono::steady_clock::duration d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
    return buf;
}

}  // namespace

// Only health and readiness read stopping_; the other endpoints keep serving, and creation is
// refused by the object table.
void HttpService::beginShutdown() {
    stopping_ = true;
    objects_.stopCreating();
}

// The token is checked before the route, so a request without a valid token to an unknown path
// gets 401, not 404. Returning nullopt lets the server read the body and call handle.
std::optional<HttpReply> HttpService::screen(const HttpHead& head) {
    const Route route = routeOf(head);
    if (route.endpoint == Endpoint::Health || route.endpoint == Endpoint::Ready) return std::nullopt;
    const std::string* authorization = head.field("authorization");
    // A missing Authorization field is checked as an empty string.
    if (!access_.caller(authorization ? *authorization : std::string())) {
        metrics_.requestRejected("unauthorized");
        HttpReply reply = errorReply(401, E_ACCESSDENIED, "a valid bearer token is required (Authorization: Bearer <token>)");
        reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"orielhost\"");
        return reply;
    }
    if (route.endpoint == Endpoint::None) {
        metrics_.requestRejected("not_found");
        return errorReply(404, E_NOTIMPL, "no such endpoint: " + head.method + " " + head.path);
    }
    return std::nullopt;
}

// The catch covers any std::exception the endpoint helpers let through, logging it and answering
// 500 with E_UNEXPECTED.
HttpReply HttpService::handle(const HttpHead& head, std::string body) {
    const Route route = routeOf(head);
    try {
        if (route.endpoint == Endpoint::Health)
            return stopping_ ? jsonReply(503, "{\"status\":\"stopping\"}") : jsonReply(200, "{\"status\":\"ok\"}");
        if (route.endpoint == Endpoint::Ready)
            return readiness_.ready() && !stopping_ ? jsonReply(200, "{\"status\":\"ready\"}")
                                                    : jsonReply(503, "{\"status\":\"not ready\"}");
        // The token was checked on the head; it may have been withdrawn
        // since (a reload), and the caller's name decides whose objects
        // answer.
        const std::string* authorization = head.field("authorization");
        const std::optional<std::string> caller = access_.caller(authorization ? *authorization : std::string());
        if (!caller) {
            metrics_.requestRejected("unauthorized");
            return errorReply(401, E_ACCESSDENIED, "a valid bearer token is required (Authorization: Bearer <token>)");
        }
        switch (route.endpoint) {
        case Endpoint::Metrics: {
            HttpReply reply = jsonReply(200, metrics_.render());
            // jsonReply sets only status and body, so the Prometheus text type replaces the JSON
            // default here.
            reply.contentType = "text/plain; version=0.0.4";
            return reply;
        }
        case Endpoint::Create: return createObject(*caller, std::move(body));
        case Endpoint::Invoke: return invoke(route.id, *caller, std::move(body));
        case Endpoint::Release: return releaseObject(route.id, *caller);
        default: break;
        }
        // Reached for Endpoint::None, which screen normally refuses before the body is read.
        return errorReply(404, E_NOTIMPL, "no such endpoint: " + head.method + " " + head.path);
    } catch (const std::exception& e) {
        logLine("internal error on " + head.method + " " + head.path + ": " + e.what());
        return errorReply(500, E_UNEXPECTED, std::string("internal error of the host: ") + e.what());
    }
}

HttpReply HttpService::refusal(int status, const std::string& message) {
    metrics_.requestRejected(rejectionReason(status));
    // A 5xx status carries E_UNEXPECTED; every other status blames the request with E_INVALIDARG.
    return errorReply(status, status >= 500 ? E_UNEXPECTED : E_INVALIDARG, message);
}

void HttpService::timedOut() { metrics_.requestRejected("timeout"); }

// The body must be a JSON object naming the class by exactly one of "progid" or "clsid" as a
// non-empty string; only HostError is turned into a reply here, anything else reaches handle's
// catch.
HttpReply HttpService::createObject(const std::string& caller, std::string body) {
    try {
        JsonReader reader(body, limits_);
        if (reader.peek() != '{') {
            // The value is skipped and the end checked first, so a body that is not valid JSON
            // fails in the reader before this message is reached.
            reader.skipValue();
            reader.expectEnd();
            throw HostError(400, E_INVALIDARG, "the request body must be a JSON object");
        }
        std::optional<std::string> progid, clsid;
        bool notText = false;
        reader.readObject([&](const std::string& key) {
            if ((key == "progid" || key == "clsid") && reader.peek() == '"') {
                (key == "progid" ? progid : clsid) = reader.readString();
                return;
            }
            // A non-string progid or clsid still counts as present, so {"progid":1} passes the
            // either/or check and is refused by notText as not a non-empty string.
            if (key == "progid" || key == "clsid") {
                notText = true;
                (key == "progid" ? progid : clsid) = std::string();
            }
            reader.skipValue();
        });
        reader.expectEnd();
        // Both or neither given: {"progid":"A","clsid":"{...}"} and {} are both refused here.
        if (progid.has_value() == clsid.has_value())
            throw HostError(400, E_INVALIDARG, "name the class with either \"progid\" or \"clsid\"");
        const std::string& name = progid ? *progid : *clsid;
        if (notText || name.empty()) throw HostError(400, E_INVALIDARG, "the class name must be a non-empty string");
        if (clsid && !GUID::tryParse(name))
            throw HostError(400, E_INVALIDARG, "\"clsid\" must be written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
        std::string id = objects_.create(name, caller);
        HttpReply reply = jsonReply(201, "{\"id\":\"" + id + "\"}");
        reply.headers.emplace_back("Location", "/v1/objects/" + id);
        return reply;
    } catch (const HostError& e) {
        metrics_.requestRejected(rejectionReason(e.httpStatus()));
        logLine("create refused (" + std::to_string(e.httpStatus()) + ", " + hresultText(e.hresult()) + "): " + e.what());
        return errorReply(e.httpStatus(), e.hresult(), e.what());
    }
}

// The reply keeps status 200 even when the call's HRESULT is a failure; the code is in the body.
HttpReply HttpService::invoke(const std::string& id, const std::string& caller, std::string body) {
    auto started = std::chrono::steady_clock::now();
    std::string method = "?";
    try {
        CallRequest request = CallRequest::fromText(body, limits_);
        // Swapping with an empty string releases the body's buffer, which clear() would keep.
        std::string().swap(body);  // the arguments hold what the call needs
        // fromText leaves exactly one of method and dispid set, so the dereference is valid; the
        // label is used only in logs.
        method = request.method ? *request.method : "#" + std::to_string(*request.dispid);
        // The outcome is shared because render is a copyable std::function that the server may run
        // up to three times after invoke returns.
        auto outcome = std::make_shared<CallOutcome>(objects_.invoke(id, caller, request));
        auto elapsed = std::chrono::steady_clock::now() - started;
        metrics_.callFinished(outcome->method, outcome->hresult, std::chrono::duration<double>(elapsed).count());
        logLine("object " + shortId(id) + " " + outcome->method + " " + milliseconds(elapsed) + " hr=" +
                hresultText(outcome->hresult));
        HttpReply reply;
        reply.render = [outcome](ReplySink& out) { outcome->write(out); };
        return reply;
    } catch (const HostError& e) {
        metrics_.requestRejected(rejectionReason(e.httpStatus()));
        logLine("object " + shortId(id) + " " + method + " " + milliseconds(std::chrono::steady_clock::now() - started) +
                " hr=" + hresultText(e.hresult()) + " refused (" + std::to_string(e.httpStatus()) + "): " + e.what());
        return errorReply(e.httpStatus(), e.hresult(), e.what());
    }
}

HttpReply HttpService::releaseObject(const std::string& id, const std::string& caller) {
    try {
        objects_.release(id, caller);
        std::string body = "{\"id\":";
        // The id is escaped because it comes from the request path.
        appendJsonString(id, body);
        body += ",\"released\":true}";
        return jsonReply(200, body);
    } catch (const HostError& e) {
        metrics_.requestRejected(rejectionReason(e.httpStatus()));
        return errorReply(e.httpStatus(), e.hresult(), e.what());
    }
}

}  // namespace oriel::host
