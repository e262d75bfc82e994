#include "tools/orielctl/object_session.h"

#include <httplib.h>

#include <stdexcept>

#include "host/access.h"
#include "host/invocation.h"
#include "platform/automation/errors.h"
#include "platform/automation/typeinfo.h"
#include "platform/registry/com_runtime.h"
#include "server/com/interfaces.h"

namespace oriel::ctl {
namespace {

std::vector<std::string> namesOf(const InterfaceInfo* info, const std::string& method) {
    std::vector<std::string> names;
    if (!info) return names;
    if (const MethodInfo* m = info->findByName(method))
        for (const auto& p : m->params) names.emplace_back(p.name);
    return names;
}

class LocalSession final : public ObjectSession {
public:
    LocalSession() {
        HRESULT hr = registry::CreateObject(kProgId, IID_IDispatch, reinterpret_cast<void**>(&dispatch_));
        if (FAILED(hr)) throw OleError(hr, "cannot create " + std::string(kProgId) + " through the registry");
        ITypeInfo* typeInfo = nullptr;
        if (SUCCEEDED(dispatch_->GetTypeInfo(0, 0, &typeInfo)) && typeInfo) info_ = typeInfo->GetInterfaceInfo();
    }
    ~LocalSession() override { dispatch_->Release(); }

    nlohmann::json invoke(const std::string& method, const nlohmann::json& args) override {
        // Read and answered as the host reads and answers a request.
        host::CallRequest request = host::CallRequest::fromText(
            nlohmann::json{{"method", method}, {"args", args}}.dump(), host::DecodeLimits{});
        host::StringSink reply;
        host::InvokeFromJson(dispatch_, info_, request).write(reply);
        return nlohmann::json::parse(reply.text());
    }
    std::vector<std::string> parameterNames(const std::string& method) override { return namesOf(info_, method); }

private:
    IDispatch* dispatch_ = nullptr;
    const InterfaceInfo* info_ = nullptr;
};

class RemoteSession final : public ObjectSession {
public:
    RemoteSession(const std::string& url, const std::string& token) : client_(url) {
        client_.set_bearer_token_auth(token);
        client_.set_read_timeout(36000, 0);  // procedures may run for hours
        auto res = client_.Post("/v1/objects", nlohmann::json{{"progid", kProgId}}.dump(), "application/json");
        nlohmann::json body = answer(res, "create an object");
        id_ = body.at("id").get<std::string>();
    }
    ~RemoteSession() override { client_.Delete("/v1/objects/" + id_); }

    nlohmann::json invoke(const std::string& method, const nlohmann::json& args) override {
        auto res = client_.Post("/v1/objects/" + id_ + "/invoke", nlohmann::json{{"method", method}, {"args", args}}.dump(),
                                "application/json");
        return answer(res, "call " + method);
    }
    // The host reports values in parameter order; names come from this
    // build's own type information of the server.
    std::vector<std::string> parameterNames(const std::string& method) override {
        return namesOf(&PublicServerTypeInfo(), method);
    }

private:
    static nlohmann::json answer(const httplib::Result& res, const std::string& what) {
        if (!res) throw std::runtime_error("cannot " + what + ": " + httplib::to_string(res.error()));
        nlohmann::json body = nlohmann::json::parse(res->body, nullptr, false);
        if (res->status >= 300) {
            std::string message = body.is_object() && body.contains("error") ? body["error"].dump() : res->body;
            throw std::runtime_error("cannot " + what + ": HTTP " + std::to_string(res->status) + " " + message);
        }
        return body;
    }

    httplib::Client client_;
    std::string id_;
};

}  // namespace

std::unique_ptr<ObjectSession> OpenSession(const std::optional<std::string>& url,
                                           const std::optional<std::string>& token) {
    if (!url) return std::make_unique<LocalSession>();
    return std::make_unique<RemoteSession>(*url, token.value_or(host::kDemoToken));
}

nlohmann::json ArgumentFromText(const std::string& text) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(text) : parsed;
}

}  // namespace oriel::ctl
