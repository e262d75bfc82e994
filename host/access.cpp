#include "host/access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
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

std::array<unsigned char, 32> sha256(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw std::runtime_error("SHA-256 is not available");
    return digest;
}

bool isName(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseTokenFile(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> names, tokens;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        const std::string where = "line " + std::to_string(number);
        if (fields.size() > 2) throw std::runtime_error(where + ": expected NAME TOKEN");
        if (fields.size() == 1) fields.insert(fields.begin(), "default");
        if (!isName(fields[0]))
            throw std::runtime_error(where + ": a name holds only letters, digits, '.', '_' and '-'");
        if (!names.insert(fields[0]).second) throw std::runtime_error(where + ": the name " + fields[0] + " is used twice");
        if (!tokens.insert(fields[1]).second) throw std::runtime_error(where + ": the same token is given twice");
        out.emplace_back(fields[0], fields[1]);
    }
    if (out.empty()) throw std::runtime_error("it holds no token");
    return out;
}

std::shared_ptr<const AccessPolicy::Tokens> AccessPolicy::single(std::string name, const std::string& token) {
    return std::make_shared<const Tokens>(Tokens{Token{std::move(name), sha256(token)}});
}

std::shared_ptr<const AccessPolicy::Tokens> AccessPolicy::load(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read the token file " + file);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::pair<std::string, std::string>> entries;
    try {
        entries = ParseTokenFile(text.str());
    } catch (const std::exception& e) {
        throw std::runtime_error("the token file " + file + ": " + e.what());
    }
    auto tokens = std::make_shared<Tokens>();
    for (const auto& [name, token] : entries) tokens->push_back(Token{name, sha256(token)});
    return tokens;
}

AccessPolicy::AccessPolicy(const std::optional<std::string>& token, const std::optional<std::string>& tokenFile,
                           const std::optional<std::string>& environmentToken, bool loopback) {
    if (token) {
        tokens_ = single("default", checked(*token, "--token"));
    } else if (tokenFile) {
        file_ = tokenFile;
        tokens_ = load(*tokenFile);
    } else if (environmentToken && !environmentToken->empty()) {
        tokens_ = single("default", checked(*environmentToken, "ORIEL_HOST_TOKEN"));
    } else {
        if (!loopback)
            throw std::runtime_error(
                "listening beyond this machine needs a token: give --token, --token-file or ORIEL_HOST_TOKEN");
        tokens_ = single(kDemoName, kDemoToken);
        demo_ = true;
    }
}

std::optional<std::string> AccessPolicy::caller(const std::string& authorization) const {
    static const std::string scheme = "Bearer ";
    if (authorization.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
            return std::nullopt;
    std::shared_ptr<const Tokens> tokens;
    {
        std::lock_guard lock(mutex_);
        tokens = tokens_;
    }
    // Digests of equal length, every one compared: neither the length nor
    // the place of a token shows in the time taken.
    const auto presented = sha256(trimmed(authorization.substr(scheme.size())));
    const Token* match = nullptr;
    for (const Token& t : *tokens)
        if (CRYPTO_memcmp(presented.data(), t.digest.data(), presented.size()) == 0) match = &t;
    if (!match) return std::nullopt;
    return match->name;
}

std::string AccessPolicy::reload() {
    if (!file_) return "no token file to read again";
    try {
        auto tokens = load(*file_);
        const std::size_t count = tokens->size();
        {
            std::lock_guard lock(mutex_);
            tokens_ = std::move(tokens);
        }
        return "read " + std::to_string(count) + " token(s) from " + *file_;
    } catch (const std::exception& e) {
        return std::string(e.what()) + "; the tokens stay as they were";
    }
}

}  // namespace oriel::host
