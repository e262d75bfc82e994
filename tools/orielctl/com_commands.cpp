// Commands that work with server objects: registration like regsvr32, and
// calls in this process (through the registry) or through a host.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/automation/module.h"
#include "platform/packet/codec.h"
#include "platform/registry/self_registration.h"
#include "tools/orielctl/command.h"
#include "tools/orielctl/object_session.h"

namespace oriel::ctl {
namespace {

// The server library of this build: ../server/OrielPublic.so from this program.
std::string defaultLibrary() {
    std::filesystem::path self = ModulePath(reinterpret_cast<const void*>(&defaultLibrary));
    return (self.parent_path().parent_path() / "server" / "OrielPublic.so").string();
}

int registration(const Args& args, bool unregister) {
    if (args.size() > 1) throw UsageError{"takes at most one LIBRARY"};
    std::string library = args.empty() ? defaultLibrary() : args[0];
    auto outcome = registry::RegisterLibrary(library, unregister);
    if (outcome.hr < 0) {
        std::fprintf(stderr, "orielctl: %s\n", outcome.message.c_str());
        return 1;
    }
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", library.c_str());
    return 0;
}

// --url URL and --token T before the command's own arguments.
struct Target {
    std::optional<std::string> url, token;
    Args rest;
};

Target target(const Args& args) {
    Target t;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--url" || args[i] == "--token") && i + 1 < args.size()) {
            (args[i] == "--url" ? t.url : t.token) = args[i + 1];
            ++i;
        } else {
            t.rest.assign(args.begin() + static_cast<long>(i), args.end());
            break;
        }
    }
    return t;
}

std::string hex(long long hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// A packet's text, or the value as JSON.
std::string shown(const nlohmann::json& value) {
    if (value.is_object() && value.contains("$packet")) return value["$packet"].get<std::string>();
    return value.dump();
}

int report(ObjectSession& session, const std::string& method, const nlohmann::json& outcome) {
    auto names = session.parameterNames(method);
    const auto& args = outcome.at("args");
    for (std::size_t i = 0; i < args.size(); ++i)
        std::printf("%s = %s\n", i < names.size() ? names[i].c_str() : ("arg" + std::to_string(i)).c_str(),
                    shown(args[i]).c_str());
    if (!outcome["result"].is_null()) std::printf("Result = %s\n", shown(outcome["result"]).c_str());
    long long hr = outcome.at("hresult").get<long long>();
    std::printf("HRESULT = %s\n", hex(hr).c_str());
    if (outcome.contains("error") && !outcome["error"].is_null())
        std::printf("error = %s\n", outcome["error"].value("description", "").c_str());
    return hr < 0 ? 1 : 0;
}

}  // namespace

int registerServer(const Args& args) { return registration(args, false); }
int unregisterServer(const Args& args) { return registration(args, true); }

int call(const Args& args) {
    Target t = target(args);
    if (t.rest.empty()) throw UsageError{"call needs a METHOD"};
    nlohmann::json values = nlohmann::json::array();
    for (std::size_t i = 1; i < t.rest.size(); ++i) values.push_back(ArgumentFromText(t.rest[i]));
    auto session = OpenSession(t.url, t.token);
    return report(*session, t.rest[0], session->invoke(t.rest[0], values));
}

int providers(const Args& args) {
    Target t = target(args);
    if (!t.rest.empty()) throw UsageError{"providers takes no arguments"};
    auto session = OpenSession(t.url, t.token);
    auto outcome = session->invoke("AS_GetProviderNames", nlohmann::json::array());
    if (outcome.at("hresult").get<long long>() < 0) return report(*session, "AS_GetProviderNames", outcome);
    for (const auto& name : outcome["result"]) std::printf("%s\n", name.get<std::string>().c_str());
    return 0;
}

int getRecords(const Args& args) {
    Target t = target(args);
    if (t.rest.empty()) throw UsageError{"get-records needs a PROVIDER"};
    nlohmann::json params = nlohmann::json::array();
    for (std::size_t i = 1; i < t.rest.size(); ++i) {
        auto eq = t.rest[i].find('=');
        if (eq == std::string::npos) throw UsageError{"parameters are written NAME=VALUE"};
        params.push_back({t.rest[i].substr(0, eq), ArgumentFromText(t.rest[i].substr(eq + 1))});
    }
    auto session = OpenSession(t.url, t.token);
    // ProviderName, Count (-1: all), RecsOut, Options (metadata), CommandText, Params, OwnerData
    auto outcome = session->invoke("AS_GetRecords", {t.rest[0], -1, 0, 1, "", params, nullptr});
    if (outcome.at("hresult").get<long long>() < 0) return report(*session, "AS_GetRecords", outcome);
    std::printf("%s\n", shown(outcome["result"]).c_str());
    return 0;
}

}  // namespace oriel::ctl
