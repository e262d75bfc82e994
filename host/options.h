// The command line of orielhost.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace oriel::host {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ListenAddress {
    std::string host;  // without brackets for IPv6
    int port = 8765;

    // "127.0.0.1:8765", "[::1]:8765".
    std::string toString() const;
};

// "host:port", "[v6]:port", or a bare port (loopback). Throws UsageError.
ListenAddress ParseListenAddress(const std::string& text);

struct Options {
    ListenAddress listen{"127.0.0.1", 8765};
    std::optional<std::string> token;
    std::optional<std::string> tokenFile;
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
    std::optional<std::chrono::seconds> idleTimeout;
    std::optional<std::size_t> maxObjects;
    std::optional<std::string> registry;
    std::size_t threads = 16;
    std::uint64_t maxBody = 64u << 20;
    std::chrono::seconds headTimeout{10};
    std::size_t maxConnections = 1000;
    std::string readyClass = "OrielPublic.PublicServer";
    bool help = false;
};

// Throws UsageError with a message that names the bad argument.
Options ParseOptions(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace oriel::host
