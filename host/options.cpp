#include "host/options.h"

#include <charconv>

namespace oriel::host {
namespace {

long long number(const std::string& flag, const std::string& text, long long min, long long max) {
    long long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < min || n > max)
        throw UsageError(flag + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", not '" + text + "'");
    return n;
}

}  // namespace

std::string ListenAddress::toString() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ListenAddress ParseListenAddress(const std::string& text) {
    ListenAddress address;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw UsageError("--listen: expected [address]:port, not '" + text + "'");
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.find(':') != std::string::npos)
            throw UsageError("--listen: write an IPv6 address in brackets, [::1]:8765");
    } else {
        address.host = "127.0.0.1";
        port = text;
    }
    if (address.host.empty()) throw UsageError("--listen: the address is missing in '" + text + "'");
    address.port = static_cast<int>(number("--listen", port, 0, 65535));
    return address;
}

Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> inlineValue;
        if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = flag.substr(eq + 1);
            flag = flag.substr(0, eq);
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--help" || flag == "-h") options.help = true;
        else if (flag == "--listen") options.listen = ParseListenAddress(value());
        else if (flag == "--token") options.token = value();
        else if (flag == "--token-file") options.tokenFile = value();
        else if (flag == "--cert") options.certFile = value();
        else if (flag == "--key") options.keyFile = value();
        else if (flag == "--idle-timeout") options.idleTimeout = std::chrono::seconds(number(flag, value(), 0, 31'536'000));
        else if (flag == "--max-objects") options.maxObjects = static_cast<std::size_t>(number(flag, value(), 1, 1'000'000));
        else if (flag == "--registry") options.registry = value();
        else if (flag == "--threads") options.threads = static_cast<std::size_t>(number(flag, value(), 2, 1024));
        else if (flag == "--max-body") options.maxBody = static_cast<std::uint64_t>(number(flag, value(), 1024, 4LL << 30));
        else if (flag == "--head-timeout") options.headTimeout = std::chrono::seconds(number(flag, value(), 1, 3600));
        else if (flag == "--ready-class") options.readyClass = value();
        else if (flag == "--max-connections")
            options.maxConnections = static_cast<std::size_t>(number(flag, value(), 1, 1'000'000));
        else throw UsageError("unknown argument '" + args[i] + "' (see --help)");
    }
    if (options.token && options.tokenFile) throw UsageError("give either --token or --token-file, not both");
    if (options.certFile.has_value() != options.keyFile.has_value())
        throw UsageError("TLS needs both --cert and --key");
    return options;
}

std::string UsageText() {
    return R"(usage: orielhost [options]

Serves objects of registered classes to remote clients over HTTP with JSON.

  --listen ADDR:PORT   address to listen on (default 127.0.0.1:8765; [::1]:PORT
                       for IPv6; port 0 picks a free port)
  --token T            bearer token clients must send (Authorization: Bearer T)
  --token-file F       the named tokens of file F, one "NAME TOKEN" a line;
                       read again on SIGHUP (without either, the
                       environment's ORIEL_HOST_TOKEN; without any, the demo
                       token "oriel-demo" is accepted when the address bound
                       is a loopback address)
  --cert C --key K     serve HTTPS with this certificate and private key (PEM)
  --idle-timeout S     release objects unused for S seconds (0: never);
                       default: the class's registry value Timeout, in minutes
  --max-objects N      serve at most N objects of a class at once;
                       default: the class's registry value MaxObjects
  --registry PATH      the class registry file (default: ORIEL_REGISTRY or the
                       per-user default)
  --threads N          worker threads that read requests and run calls
                       (default 16); idle connections hold none
  --max-body BYTES     largest request body (default 67108864, 64 MiB); the
                       arguments may decode to at most four times as much
  --head-timeout S     seconds a connection has for its TLS handshake and
                       each request head (default 10)
  --max-connections N  open connections at most (default 1000)
  --ready-class PROGID what /readyz activates to tell whether objects reach
                       their database (default OrielPublic.PublicServer)
  --help               this text

The listening address is printed on standard output once the host accepts
connections; the log goes to standard error. SIGINT or SIGTERM stops the host
after running calls end and releases every object; SIGHUP reads the token
file again.
)";
}

}  // namespace oriel::host
