// The host's HTTP/1.1 server. Connections are watched by one epoll set that
// every worker waits on; a worker takes a connection only while it has
// something to do with it (bytes to read, a request to answer), so slow or
// idle sockets hold no worker. Each connection has a deadline that a
// watchman enforces: the TLS handshake and the request head within the head
// timeout, the body within the head timeout plus a second for every 256 KiB
// announced, an idle kept-alive connection within the keep-alive timeout. Replies go out in one send with TCP_NODELAY; a large
// reply is measured, then written to the socket as it is made.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/http_request.h"
#include "host/reply_sink.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace oriel::host {

struct HttpReply {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body written as it is made (a call's reply carrying a packet): run
    // once into a bounded buffer and, when that is not enough, once more to
    // measure and once to send. It must write the same bytes every time.
    std::function<void(ReplySink&)> render;
    bool close = false;
};

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // Seen as soon as the head is read, before the body and before any
    // "100 Continue": a reply here refuses the request.
    virtual std::optional<HttpReply> screen(const HttpHead& head) = 0;
    virtual HttpReply handle(const HttpHead& head, std::string body) = 0;
    // The reply to a request the framing rules refused.
    virtual HttpReply refusal(int status, const std::string& message) = 0;
    // A connection closed by its deadline.
    virtual void timedOut() {}
};

struct ServerLimits {
    std::uint64_t maxBody = 64u << 20;
    std::chrono::seconds headTimeout{10};   // TLS handshake and request head
    std::chrono::seconds keepAlive{15};     // idle between requests
    std::chrono::seconds writeTimeout{30};  // without progress
    std::size_t maxConnections = 1000;
    std::size_t threads = 16;
};

// Pending connections the kernel keeps for accept().
inline constexpr int kListenBacklog = 1024;

class HttpServer {
public:
    // `tls` (may be null) is used, not owned.
    HttpServer(ServerLimits limits, SSL_CTX* tls);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens. Throws std::runtime_error when no address of
    // `host` can be had, in particular when another process listens there.
    void bind(const std::string& host, int port);
    int port() const;
    // Whether the address actually bound is a loopback address.
    bool boundToLoopback() const;

    // Serves until stop(); returns once every connection has ended (calls
    // running at stop() finish and answer first).
    void run(HttpHandler& handler);
    // Stops accepting; idle and half-read connections are closed. Callable
    // from any thread.
    void stop();

private:
    struct Connection;
    void work();
    void watch();
    void acceptAll();
    void serve(Connection& c);
    bool readAvailable(Connection& c, bool& eof, bool& more);
    bool advance(Connection& c, bool eof);
    bool sendAll(Connection& c, const char* data, std::size_t size);
    bool sendReply(Connection& c, HttpReply& reply, bool keepAlive);
    void refuse(Connection& c, int status, const std::string& message, bool bodyUnread);
    void linger(Connection& c);
    void rearm(Connection& c, std::uint32_t events);
    void close(Connection* c);

    HttpHandler* handler_ = nullptr;
    ServerLimits limits_;
    SSL_CTX* tls_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    sockaddr_storage bound_{};
    std::atomic<bool> stopping_{false};
    std::mutex connectionsMutex_;
    std::unordered_set<Connection*> connections_;
    std::atomic<std::size_t> live_{0};
};

// Whether `address` is a loopback address (127.0.0.0/8, ::1, or 127.x
// mapped into IPv6).
bool IsLoopbackAddress(const sockaddr* address);

}  // namespace oriel::host
