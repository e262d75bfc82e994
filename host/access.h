// Who may call: clients present the host's bearer token.
#pragma once

#include <optional>
#include <string>

namespace oriel::host {

// The token accepted on a loopback address when none is configured.
inline constexpr const char* kDemoToken = "oriel-demo";

class AccessPolicy {
public:
    // The token from --token, else the first line of --token-file, else
    // ORIEL_HOST_TOKEN (`environmentToken`); without any, the demo token,
    // allowed only when `loopback`. Throws std::runtime_error when there is
    // no usable token.
    static AccessPolicy Configure(const std::optional<std::string>& token, const std::optional<std::string>& tokenFile,
                                  const std::optional<std::string>& environmentToken, bool loopback);

    // The value of the Authorization header.
    bool allows(const std::string& authorization) const;
    bool isDemo() const { return demo_; }

private:
    AccessPolicy(std::string token, bool demo) : token_(std::move(token)), demo_(demo) {}
    std::string token_;
    bool demo_;
};

}  // namespace oriel::host
