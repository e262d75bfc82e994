#include "host/http_service.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "host/host_error.h"
#include "host/json_text.h"
#include "host/log.h"
#include "platform/automation/errors.h"

namespace oriel::host {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json";

// The text is moved into the response, not copied: replies carrying a
// packet run to tens of megabytes.
void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.body = jsonText(body);
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", kJson);
}

json errorBody(HRESULT code, const std::string& message) {
    return json{{"hresult", code}, {"error", {{"source", "orielhost"}, {"description", message}, {"hresult", code}}}};
}

std::string rejectionReason(int status) {
    switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 404: return "not_found";
    case 413: return "too_large";
    case 503: return "unavailable";
    default: return "error";
    }
}

json parseBody(const httplib::Request& req) {
    try {
        return json::parse(req.body);
    } catch (const json::parse_error& e) {
        throw HostError(400, E_INVALIDARG, std::string("the request body is not valid JSON: ") + e.what());
    }
}

std::string milliseconds(std::chrono::steady_clock::duration d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
    return buf;
}

}  // namespace

void HttpService::beginShutdown() {
    stopping_ = true;
    objects_.stopCreating();
}

void HttpService::install(httplib::Server& server) {
    server.set_payload_max_length(kMaxBodyBytes);

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/healthz") return httplib::Server::HandlerResponse::Unhandled;
        if (access_.allows(req.get_header_value("Authorization"))) return httplib::Server::HandlerResponse::Unhandled;
        metrics_.requestRejected("unauthorized");
        res.set_header("WWW-Authenticate", "Bearer realm=\"orielhost\"");
        sendJson(res, 401, errorBody(E_ACCESSDENIED, "a valid bearer token is required (Authorization: Bearer <token>)"));
        return httplib::Server::HandlerResponse::Handled;
    });

    server.Post("/v1/objects", [this](const httplib::Request& req, httplib::Response& res) { createObject(req, res); });
    server.Post(R"(/v1/objects/([^/]+)/invoke)",
                [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
    server.Delete(R"(/v1/objects/([^/]+))",
                  [this](const httplib::Request& req, httplib::Response& res) { releaseObject(req, res); });

    server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
        if (stopping_)
            sendJson(res, 503, {{"status", "stopping"}, {"objects", objects_.size()}});
        else
            sendJson(res, 200, {{"status", "ok"}, {"objects", objects_.size()}});
    });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(metrics_.render(), "text/plain; version=0.0.4");
    });

    // Statuses the routes did not answer themselves (no such endpoint, body
    // too large) still get a JSON error.
    server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                         httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        metrics_.requestRejected(rejectionReason(res.status));
        std::string message = res.status == 404   ? "no such endpoint: " + req.method + " " + req.path
                              : res.status == 413 ? "the request body is too large"
                                                  : "request refused with HTTP status " + std::to_string(res.status);
        sendJson(res, res.status, errorBody(res.status == 404 ? E_NOTIMPL : E_INVALIDARG, message));
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logLine("internal error on " + req.method + " " + req.path + ": " + what);
        sendJson(res, 500, errorBody(E_UNEXPECTED, "internal error of the host: " + what));
    });
}

void HttpService::createObject(const httplib::Request& req, httplib::Response& res) {
    try {
        json body = parseBody(req);
        if (!body.is_object()) throw HostError(400, E_INVALIDARG, "the request body must be a JSON object");
        auto progid = body.find("progid");
        auto clsid = body.find("clsid");
        if ((progid == body.end()) == (clsid == body.end()))
            throw HostError(400, E_INVALIDARG, "name the class with either \"progid\" or \"clsid\"");
        const json& name = progid != body.end() ? *progid : *clsid;
        if (!name.is_string() || name.get_ref<const std::string&>().empty())
            throw HostError(400, E_INVALIDARG, "the class name must be a non-empty string");
        if (clsid != body.end() && !GUID::tryParse(name.get_ref<const std::string&>()))
            throw HostError(400, E_INVALIDARG, "\"clsid\" must be written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
        std::string id = objects_.create(name.get<std::string>());
        res.set_header("Location", "/v1/objects/" + id);
        sendJson(res, 201, {{"id", id}});
    } catch (const HostError& e) {
        metrics_.requestRejected(rejectionReason(e.httpStatus()));
        logLine("create refused (" + std::to_string(e.httpStatus()) + ", " + hresultText(e.hresult()) + "): " + e.what());
        sendJson(res, e.httpStatus(), errorBody(e.hresult(), e.what()));
    }
}

void HttpService::invoke(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    auto started = std::chrono::steady_clock::now();
    std::string method = "?";
    try {
        CallRequest request = CallRequest::fromJson(parseBody(req));
        method = request.method ? *request.method : "#" + std::to_string(*request.dispid);
        CallOutcome outcome = objects_.invoke(id, request);
        auto elapsed = std::chrono::steady_clock::now() - started;
        metrics_.callFinished(outcome.method, outcome.hresult, std::chrono::duration<double>(elapsed).count());
        logLine("object " + shortId(id) + " " + outcome.method + " " + milliseconds(elapsed) + " hr=" +
                hresultText(outcome.hresult));
        sendJson(res, 200, std::move(outcome).toJson());
    } catch (const HostError& e) {
        metrics_.requestRejected(rejectionReason(e.httpStatus()));
        logLine("object " + shortId(id) + " " + method + " " + milliseconds(std::chrono::steady_clock::now() - started) +
                " hr=" + hresultText(e.hresult()) + " refused (" + std::to_string(e.httpStatus()) + "): " + e.what());
        sendJson(res, e.httpStatus(), errorBody(e.hresult(), e.what()));
    }
}

void HttpService::releaseObject(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    try {
        objects_.release(id);
        sendJson(res, 200, {{"id", id}, {"released", true}});
    } catch (const HostError& e) {
        metrics_.requestRejected(rejectionReason(e.httpStatus()));
        sendJson(res, e.httpStatus(), errorBody(e.hresult(), e.what()));
    }
}

}  // namespace oriel::host
