// Where orielctl's calls go: an object created in this process through the
// registry, or an object on a remote host over HTTP. Both take a method name
// and JSON arguments and give back the host's call outcome.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace oriel::ctl {

class ObjectSession {
public:
    virtual ~ObjectSession() = default;
    // {"hresult", "result", "args", "error"?, "method"} as the host answers.
    virtual nlohmann::json invoke(const std::string& method, const nlohmann::json& args) = 0;
    // Parameter names of a method, in order (for printing); empty if unknown.
    virtual std::vector<std::string> parameterNames(const std::string& method) = 0;
};

// In-process when `url` is empty (ProgID OrielPublic.PublicServer through the
// registry), else through the host at `url` with `token` (default: the demo
// token).
std::unique_ptr<ObjectSession> OpenSession(const std::optional<std::string>& url,
                                           const std::optional<std::string>& token);

// An argument from the command line: JSON when it parses as JSON, else text.
nlohmann::json ArgumentFromText(const std::string& text);

}  // namespace oriel::ctl
