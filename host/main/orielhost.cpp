// orielhost: serves objects of registered classes to remote clients over
// HTTP/JSON (see docs/host.md).
#include <signal.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <httplib.h>

#include "host/access.h"
#include "host/http_service.h"
#include "host/log.h"
#include "host/metrics.h"
#include "host/object_table.h"
#include "host/options.h"
#include "host/registry_catalog.h"

using namespace oriel::host;

namespace {

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

std::unique_ptr<httplib::Server> makeServer(const Options& options) {
    if (!options.certFile) return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>(options.certFile->c_str(), options.keyFile->c_str());
    if (!server->is_valid())
        throw std::runtime_error("cannot use the certificate " + *options.certFile + " with the key " + *options.keyFile);
    return server;
}

int run(const Options& options) {
    if (options.registry) setenv("ORIEL_REGISTRY", options.registry->c_str(), 1);
    AccessPolicy access = AccessPolicy::Configure(options.token, options.tokenFile, environment("ORIEL_HOST_TOKEN"),
                                                  options.listen.isLoopback());

    // SIGINT and SIGTERM are taken by one thread with sigwait; every thread
    // started from here on inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    RegistryCatalog catalog;
    Metrics metrics;
    ObjectTable objects(catalog, metrics, LimitOverrides{options.idleTimeout, options.maxObjects});
    HttpService service(objects, metrics, access);

    auto server = makeServer(options);
    std::size_t threads = options.threads;
    server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A kept-alive idle connection holds its worker until this runs out; short,
    // so that shutdown does not wait long for clients that keep connections.
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(30);
    server->set_write_timeout(30);
    service.install(*server);

    int port = options.listen.port;
    if (port == 0)
        port = server->bind_to_any_port(options.listen.host);
    else if (!server->bind_to_port(options.listen.host, port))
        port = -1;
    if (port < 0) throw std::runtime_error("cannot listen on " + options.listen.toString());

    std::atomic<bool> listening{true};
    std::atomic<bool> stopRequested{false};
    std::thread signalWaiter([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        if (stopRequested.exchange(true)) return;  // woken by main: the server already ended
        logLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM") +
                ": finishing running calls, then releasing every object");
        service.beginShutdown();
        // stop() only acts once the accept loop runs: repeat until it ended.
        while (listening) {
            server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    ListenAddress bound = options.listen;
    bound.port = port;
    std::string url = std::string(options.certFile ? "https" : "http") + "://" + bound.toString();
    logLine("listening on " + url + (access.isDemo() ? " (demo token \"" + std::string(kDemoToken) + "\")" : ""));
    std::cout << "listening on " << url << std::endl;

    // Returns once stopped, after the workers finished their connections.
    server->listen_after_bind();
    listening = false;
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
