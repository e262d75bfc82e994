// orielhost: serves objects of registered classes to remote clients over
// HTTP/JSON (see docs/host.md).
#include <signal.h>
#include <pthread.h>
#include <sys/resource.h>

#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "host/access.h"
#include "host/http_server.h"
#include "host/http_service.h"
#include "host/log.h"
#include "host/metrics.h"
#include "host/object_table.h"
#include "host/options.h"
#include "host/readiness.h"
#include "host/registry_catalog.h"

using namespace oriel::host;

namespace {

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

struct TlsContext {
    SSL_CTX* ctx = nullptr;
    ~TlsContext() { SSL_CTX_free(ctx); }
};

void loadTls(const Options& options, TlsContext& tls) {
    if (!options.certFile) return;
    tls.ctx = SSL_CTX_new(TLS_server_method());
    if (!tls.ctx || !SSL_CTX_set_min_proto_version(tls.ctx, TLS1_2_VERSION) ||
        SSL_CTX_use_certificate_chain_file(tls.ctx, options.certFile->c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls.ctx, options.keyFile->c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls.ctx) != 1)
        throw std::runtime_error("cannot use the certificate " + *options.certFile + " with the key " + *options.keyFile);
    SSL_CTX_set_mode(tls.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

// Room for every connection the host may keep open.
void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int run(const Options& options) {
    if (options.registry) setenv("ORIEL_REGISTRY", options.registry->c_str(), 1);
    TlsContext tls;
    loadTls(options, tls);
    raiseFileLimit();

    // SIGINT, SIGTERM and SIGHUP are taken by one thread with sigwait;
    // every thread started from here on inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ServerLimits limits;
    limits.maxBody = options.maxBody;
    limits.headTimeout = options.headTimeout;
    limits.maxConnections = options.maxConnections;
    limits.threads = options.threads;
    RegistryCatalog catalog;
    Metrics metrics;
    ObjectTable objects(catalog, metrics, LimitOverrides{options.idleTimeout, options.maxObjects});

    // The address is bound first: whether the demo token may serve is
    // decided on the address actually bound, not on its spelling.
    HttpServer server(limits, tls.ctx);
    server.bind(options.listen.host, options.listen.port);
    AccessPolicy access(options.token, options.tokenFile, environment("ORIEL_HOST_TOKEN"), server.boundToLoopback());
    Readiness readiness(catalog, options.readyClass);
    DecodeLimits decode;
    decode.maxDecodedBytes = static_cast<std::size_t>(4 * options.maxBody);
    HttpService service(objects, metrics, access, readiness, decode);

    std::atomic<bool> stopRequested{false};
    std::thread signalWaiter([&] {
        int received = 0;
        // SIGHUP reads the token file again; the others stop the host.
        while (sigwait(&signals, &received) == 0 && received == SIGHUP && !stopRequested)
            logLine("received SIGHUP: " + access.reload());
        if (stopRequested.exchange(true)) return;  // woken by main: the server already ended
        logLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM") +
                ": finishing running calls, then releasing every object");
        service.beginShutdown();
        server.stop();
    });

    ListenAddress bound = options.listen;
    bound.port = server.port();
    std::string url = std::string(options.certFile ? "https" : "http") + "://" + bound.toString();
    logLine("listening on " + url + (access.isDemo() ? " (demo token \"" + std::string(kDemoToken) + "\")" : ""));
    std::cout << "listening on " << url << std::endl;

    // Returns once stopped, after the running calls answered.
    server.run(service);
    if (!stopRequested.exchange(true)) pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();

    objects.releaseAll();
    logLine("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orielhost: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::cout << UsageText();
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orielhost: %s\n", e.what());
        return 1;
    }
}
