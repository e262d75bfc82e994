#include "host/access.h"

#include <openssl/crypto.h>

#include <cctype>

#include <fstream>
#include <stdexcept>

namespace oriel::host {
namespace {

std::string trimmed(std::string text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string checked(std::string token, const std::string& from) {
    token = trimmed(std::move(token));
    if (token.empty()) throw std::runtime_error("the token from " + from + " is empty");
    return token;
}

}  // namespace

AccessPolicy AccessPolicy::Configure(const std::optional<std::string>& token, const std::optional<std::string>& tokenFile,
                                     const std::optional<std::string>& environmentToken, bool loopback) {
    if (token) return AccessPolicy(checked(*token, "--token"), false);
    if (tokenFile) {
        std::ifstream in(*tokenFile);
        if (!in) throw std::runtime_error("cannot read the token file " + *tokenFile);
        std::string line;
        std::getline(in, line);
        return AccessPolicy(checked(line, *tokenFile), false);
    }
    if (environmentToken && !environmentToken->empty())
        return AccessPolicy(checked(*environmentToken, "ORIEL_HOST_TOKEN"), false);
    if (!loopback)
        throw std::runtime_error(
            "listening beyond this machine needs a token: give --token, --token-file or ORIEL_HOST_TOKEN");
    return AccessPolicy(kDemoToken, true);
}

bool AccessPolicy::allows(const std::string& authorization) const {
    static const std::string scheme = "Bearer ";
    if (authorization.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
            return false;
    std::string presented = trimmed(authorization.substr(scheme.size()));
    // Constant time over the token's length, so timing tells nothing of it.
    return presented.size() == token_.size() && CRYPTO_memcmp(presented.data(), token_.data(), token_.size()) == 0;
}

}  // namespace oriel::host
