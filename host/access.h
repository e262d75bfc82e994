// Who may call: clients present one of the host's bearer tokens. Each token
// has a name (a ward, a workstation); an object answers only to the name
// whose token created it. The token file may be changed while the host runs
// and is read again on SIGHUP.
//
// The token file: one token a line, "NAME TOKEN" (blanks between), names of
// letters, digits, '.', '_' and '-'; blank lines and lines starting with '#'
// are skipped. A line holding a token alone names it "default" (the form of
// a file with a single token). Names and tokens are each used once.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oriel::host {

// The token accepted on a loopback address when none is configured.
inline constexpr const char* kDemoToken = "oriel-demo";
inline constexpr const char* kDemoName = "demo";

// The (name, token) pairs of a token file's text. Throws std::runtime_error
// naming the line at fault.
std::vector<std::pair<std::string, std::string>> ParseTokenFile(const std::string& text);

class AccessPolicy {
public:
    // The token from --token, else the tokens of --token-file, else
    // ORIEL_HOST_TOKEN (`environmentToken`); a single token is named
    // "default". Without any, the demo token, allowed only when the host
    // listens on a loopback address (`loopback`). Throws std::runtime_error
    // when there is no usable token.
    AccessPolicy(const std::optional<std::string>& token, const std::optional<std::string>& tokenFile,
                 const std::optional<std::string>& environmentToken, bool loopback);
    AccessPolicy(const AccessPolicy&) = delete;
    AccessPolicy& operator=(const AccessPolicy&) = delete;

    // The name of the token that the Authorization header carries; nothing
    // for a missing or unknown token. Every token is compared in constant
    // time, so timing tells nothing of them.
    std::optional<std::string> caller(const std::string& authorization) const;
    bool isDemo() const { return demo_; }

    // Reads the token file again. On failure the tokens stay as they were.
    // Returns what happened, for the log.
    std::string reload();

private:
    struct Token {
        std::string name;
        std::array<unsigned char, 32> digest;  // SHA-256 of the token
    };
    using Tokens = std::vector<Token>;
    static std::shared_ptr<const Tokens> load(const std::string& file);
    static std::shared_ptr<const Tokens> single(std::string name, const std::string& token);

    std::optional<std::string> file_;
    bool demo_ = false;
    mutable std::mutex mutex_;
    std::shared_ptr<const Tokens> tokens_;
};

}  // namespace oriel::host
