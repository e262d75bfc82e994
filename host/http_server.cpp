/*
 * Serves HTTP/1.1, plain or over TLS, from one epoll set shared by a pool of workers and one
 * watchman thread. Every socket is registered with EPOLLONESHOT, so one worker at a time holds a
 * connection until it rearms or closes it. A connection goes from Handshake to Head, then Body,
 * then the handler's answer, and back to Head while kept alive, or to Lingering after a refusal.
 * The watchman enforces deadlines only by shutting sockets down, and the woken worker frees them.
 * Small replies go out whole; large ones are rendered twice, once to count and once to stream.
 */
#include "host/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/log.h"

namespace oriel::host {
namespace {

using Clock = std::chrono::steady_clock;
// A deadline the watchman never reaches; it is set while a request is being answered.
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
// A reply up to this size is made whole and sent in one piece; a larger one
// is streamed in pieces of kStreamPiece.
constexpr std::size_t kOneSendLimit = 1u << 20;
constexpr std::size_t kStreamPiece = 256u << 10;
// Bytes read ahead of the parser before it catches up.
constexpr std::size_t kReadAhead = 1u << 20;
// A body gets the head timeout, plus one second per kBodyRate bytes.
constexpr std::uint64_t kBodyRate = 256u << 10;
// After refusing a request whose body is unread, what the client still sends
// is read and dropped for a while, so that it sees the answer instead of a
// reset.
constexpr std::chrono::seconds kLingerTime{2};
// The most bytes dropped while lingering; past that the connection is closed.
constexpr std::size_t kLingerBytes = 8u << 20;

// Deadlines are steady-clock nanoseconds held in a plain int64, so they fit in an atomic.
std::int64_t nowNs() { return Clock::now().time_since_epoch().count(); }
std::int64_t after(std::chrono::nanoseconds d) { return nowNs() + d.count(); }

// Codes not listed get the phrase "Status".
const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

// Always answers as HTTP/1.1 and always sends Content-Length, whatever the request's version.
// reply.headers are written as given, between Content-Length and any Connection field.
std::string replyHead(const HttpReply& reply, std::uint64_t length, bool keepAlive, bool http10) {
    std::string head;
    head.reserve(160);
    head += "HTTP/1.1 ";
    head += std::to_string(reply.status);
    head += ' ';
    head += reasonPhrase(reply.status);
    head += "\r\nContent-Type: ";
    head += reply.contentType;
    head += "\r\nContent-Length: ";
    head += std::to_string(length);
    head += "\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    if (!keepAlive) head += "Connection: close\r\n";
    // An HTTP/1.0 client closes by default, so keeping its connection open must be said
    // explicitly.
    if (keepAlive && http10) head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

// First pass over a rendered body: keeps it while it stays small, and
// counts it in any case.
class FirstPass final : public ReplySink {
public:
    FirstPass() : ReplySink(kOneSendLimit) {}
    bool overflowed = false;
    std::uint64_t counted = 0;
    // The whole rendered length: what was dropped at each overflow plus what is still kept.
    std::uint64_t total() const { return counted + text_.size(); }

private:
    // Past kOneSendLimit the text is counted and dropped, so memory stays bounded; the body will
    // be made again for streaming.
    void full() override {
        overflowed = true;
        counted += text_.size();
        text_.clear();
    }
};

// Thrown from Stream::full to stop render when the client cannot be written to; it is caught apart
// from render's own exceptions.
struct WriteFailed {};

}  // namespace

bool IsLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Owned by the server through connections_. Only the worker that epoll woke for it reads, writes
// or deletes it, and EPOLLONESHOT means one worker at a time. The watchman only shuts its socket
// down.
struct HttpServer::Connection {
    enum class Phase { Handshake, Head, Body, Lingering };
    int fd = -1;
    SSL* ssl = nullptr;
    // Written by the worker that holds the connection; the watchman reads them.
    std::atomic<Phase> phase{Phase::Head};
    std::atomic<bool> idle{false};  // kept alive, no byte of the next request yet
    std::string in;           // read, not yet parsed
    HttpHead head;
    std::string body;
    std::optional<ChunkedBody> chunked;
    // Bytes read and dropped since lingering began.
    std::size_t lingered = 0;
    // Shared with the watchman.
    std::mutex guard;
    // While true, the watchman neither reaps the connection nor counts it as timed out.
    bool busy = false;        // a request is being answered
    // Its socket was shut down; the worker woken by that closes and frees the connection.
    bool reaped = false;      // shut down by the watchman
    // Steady-clock nanoseconds, compared by the watchman against nowNs().
    std::atomic<std::int64_t> deadline{kNoDeadline};
};

HttpServer::HttpServer(ServerLimits limits, SSL_CTX* tls) : limits_(limits), tls_(tls) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
}

HttpServer::~HttpServer() {
    // Iterates over a copy because close() erases from connections_.
    for (Connection* c : std::unordered_set<Connection*>(connections_)) close(c);
    if (listenFd_ >= 0) ::close(listenFd_);
    ::close(epollFd_);
}

void HttpServer::bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV because the service is the port number written as text.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // IPv6 literals are bracketed in messages, as in [::1]:8080.
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + service;
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error("cannot listen on " + where + ": " + gai_strerror(rc));
    std::string failure = "no address";
    // Tries each resolved address in turn and stops at the first that binds and listens; failure
    // keeps the last error for the message.
    for (addrinfo* ai = found; ai && listenFd_ < 0; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        // SO_REUSEADDR lets a restarted host bind while old connections
        // linger in TIME_WAIT; it never lets two listeners share the port
        // (SO_REUSEPORT, which would, is not set).
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
            failure = errno == EADDRINUSE ? "the address is already in use (is another host running?)" : std::strerror(errno);
            ::close(fd);
            continue;
        }
        listenFd_ = fd;
    }
    freeaddrinfo(found);
    if (listenFd_ < 0) throw std::runtime_error("cannot listen on " + where + ": " + failure);
    socklen_t length = sizeof bound_;
    // Reads the bound address back, so a port of 0 yields the port the system chose.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound_), &length);
}

int HttpServer::port() const {
    if (bound_.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&bound_)->sin_port);
    if (bound_.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound_)->sin6_port);
    return 0;
}

bool HttpServer::boundToLoopback() const { return IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&bound_)); }

void HttpServer::run(HttpHandler& handler) {
    handler_ = &handler;
    epoll_event ev{};
    // The listener is armed one-shot with a null data pointer, which is how work() tells it apart;
    // acceptAll rearms it.
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = nullptr;  // the listener
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev) != 0)
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    std::vector<std::thread> workers;
    // Every worker takes events from the one epoll set, and the watchman runs apart. run returns
    // only after all of them end, which needs stop().
    for (std::size_t i = 0; i < limits_.threads; ++i) workers.emplace_back([this] { work(); });
    std::thread watchman([this] { watch(); });
    for (auto& w : workers) w.join();
    watchman.join();
}

void HttpServer::stop() {
    // exchange makes any later call do nothing. Removing the listener and shutting it down stops
    // new connections; workers exit once live_ reaches zero.
    if (stopping_.exchange(true)) return;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    shutdown(listenFd_, SHUT_RDWR);
}

void HttpServer::work() {
    for (;;) {
        epoll_event ev{};
        // One event per wait, with a 200 ms timeout, so each worker rechecks the stop condition
        // even when no event comes.
        int n = epoll_wait(epollFd_, &ev, 1, 200);
        if (n == 1) {
            if (ev.data.ptr == nullptr)
                acceptAll();
            else
                serve(*static_cast<Connection*>(ev.data.ptr));
        }
        if (stopping_ && live_ == 0) return;
    }
}

// Closes what passed its deadline, and at shutdown every connection that is
// not answering a request.
void HttpServer::watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Read once, so the whole pass over connections uses one answer.
        const bool stopping = stopping_;
        const std::int64_t now = nowNs();
        std::size_t expired = 0;
        {
            std::lock_guard lock(connectionsMutex_);
            if (stopping && connections_.empty()) return;
            for (Connection* c : connections_) {
                std::lock_guard g(c->guard);
                if (c->reaped || c->busy) continue;
                if (!stopping && c->deadline.load() > now) continue;
                // Only a connection caught mid-request counts as a timeout; an idle keep-alive or
                // a lingering connection simply ends.
                if (!stopping && !c->idle && c->phase != Connection::Phase::Lingering) ++expired;
                c->reaped = true;
                // Shutting the socket down wakes its worker through epoll. serve then sees reaped
                // and closes it, so the watchman never frees a connection itself.
                shutdown(c->fd, SHUT_RDWR);
            }
        }
        // handler_->timedOut runs only after connectionsMutex_ is released.
        for (std::size_t i = 0; i < expired; ++i) handler_->timedOut();
    }
}

void HttpServer::acceptAll() {
    // At most 64 accepts per wake, so one worker does not stay on the listener without end; the
    // listener is rearmed afterwards.
    for (int k = 0; k < 64 && !stopping_; ++k) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // When descriptors or memory run out, it logs and pauses 50 ms. The pending connection
            // stays queued, and the rearmed listener fires again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                logLine(std::string("cannot accept a connection: ") + std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            break;
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Over maxConnections, the client gets a fixed 503 through a non-blocking send and is
        // closed without ever getting a Connection object.
        if (live_ >= limits_.maxConnections) {
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
            send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto* c = new Connection;
        c->fd = fd;
        // The head timeout starts at accept, so it covers the TLS handshake too.
        c->deadline = after(limits_.headTimeout);
        if (tls_) {
            c->ssl = SSL_new(tls_);
            if (!c->ssl) {
                ::close(fd);
                delete c;
                continue;
            }
            SSL_set_fd(c->ssl, fd);
            SSL_set_accept_state(c->ssl);
            c->phase = Connection::Phase::Handshake;
        }
        {
            std::lock_guard lock(connectionsMutex_);
            connections_.insert(c);
            ++live_;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT | EPOLLRDHUP;
        ev.data.ptr = c;
        // If registration fails, the connection is removed and freed again through close().
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) close(c);
    }
    // Rearmed only while running, since stop() has removed the listener from epoll.
    if (!stopping_) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = nullptr;
        epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
    }
}

// Each turn of handling ends with a rearm or a close. Under EPOLLONESHOT the connection stays
// silent until then, which keeps a second worker away from it.
void HttpServer::rearm(Connection& c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT | EPOLLRDHUP;
    ev.data.ptr = &c;
    if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev) != 0) close(&c);
}

void HttpServer::close(Connection* c) {
    {
        std::lock_guard lock(connectionsMutex_);
        // guard is taken after connectionsMutex_, in the same order as watch(). This waits for the
        // watchman to finish with the connection before it is freed.
        std::lock_guard g(c->guard);  // the watchman may be looking at it
        connections_.erase(c);
    }
    if (c->ssl) {
        // No TLS close is sent after an unfinished handshake, or on a reaped socket whose write
        // side is already shut.
        if (c->phase != Connection::Phase::Handshake && !c->reaped) SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
    }
    ::close(c->fd);
    delete c;
    // work() ends its loop when this falls to zero during a stop.
    --live_;
}

void HttpServer::serve(Connection& c) {
    bool reaped;
    {
        std::lock_guard g(c.guard);
        reaped = c.reaped;
    }
    // A connection the watchman shut down is freed here by the worker it woke.
    if (reaped) return close(&c);
    if (c.phase == Connection::Phase::Handshake) {
        ERR_clear_error();
        int rc = SSL_do_handshake(c.ssl);
        if (rc != 1) {
            int error = SSL_get_error(c.ssl, rc);
            // The handshake says whether it waits to read or to write, and the event set is chosen
            // from that.
            if (error == SSL_ERROR_WANT_READ) return rearm(c, EPOLLIN);
            if (error == SSL_ERROR_WANT_WRITE) return rearm(c, EPOLLOUT);
            return close(&c);
        }
        c.phase = Connection::Phase::Head;
    }
    if (c.phase == Connection::Phase::Lingering) {
        char scratch[16384];
        for (;;) {
            ssize_t n = recv(c.fd, scratch, sizeof scratch, 0);
            // Keeps reading until EAGAIN. Reaching kLingerBytes, EOF or any error closes the
            // connection. The deadline set by linger() lets the watchman end it after kLingerTime.
            if (n > 0 && (c.lingered += static_cast<std::size_t>(n)) < kLingerBytes) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return rearm(c, EPOLLIN);
            return close(&c);
        }
    }
    for (;;) {
        bool eof = false, more = false;
        // Reads, then parses and answers, until readAvailable reports nothing more to read at
        // once; a rearm then waits for the next bytes.
        if (!readAvailable(c, eof, more)) return close(&c);
        if (!advance(c, eof)) return;  // closed, or handed over to lingering
        // EOF is acted on only after advance has used every byte that arrived before it.
        if (eof) return close(&c);
        if (!more) break;
    }
    rearm(c, EPOLLIN);
}

// Reads what the socket holds, up to kReadAhead unparsed bytes; `more` tells
// that there may be more to read at once. False on a broken connection.
bool HttpServer::readAvailable(Connection& c, bool& eof, bool& more) {
    char buffer[65536];
    for (;;) {
        // At kReadAhead unparsed bytes, reading pauses with more set, so serve parses before it
        // reads again.
        if (c.in.size() >= kReadAhead) {
            more = true;
            return true;
        }
        int n;
        if (c.ssl) {
            ERR_clear_error();
            n = SSL_read(c.ssl, buffer, sizeof buffer);
            if (n <= 0) {
                int error = SSL_get_error(c.ssl, n);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    // Decrypted bytes may already sit inside OpenSSL, where epoll cannot see them;
                    // SSL_pending makes serve read again at once.
                    more = SSL_pending(c.ssl) > 0;
                    return true;
                }
                // A clean TLS close counts as end of input.
                if (error == SSL_ERROR_ZERO_RETURN) {
                    eof = true;
                    return true;
                }
                return false;
            }
        } else {
            n = static_cast<int>(recv(c.fd, buffer, sizeof buffer, 0));
            if (n < 0) {
                if (errno == EINTR) continue;
                // EAGAIN means the socket is drained; any other error marks the connection broken.
                return errno == EAGAIN;
            }
            if (n == 0) {
                eof = true;
                return true;
            }
        }
        c.in.append(buffer, static_cast<std::size_t>(n));
        // A short read drained the socket; what comes later wakes us again.
        if (!c.ssl && static_cast<std::size_t>(n) < sizeof buffer) return true;
    }
}

// Parses and answers what the buffer holds. False when the connection was
// closed or handed over to lingering.
bool HttpServer::advance(Connection& c, bool eof) {
    for (;;) {
        if (c.phase == Connection::Phase::Head) {
            if (c.idle) {
                // Blank lines between requests are ignored.
                std::size_t blanks = 0;
                while (blanks + 1 < c.in.size() && c.in[blanks] == '\r' && c.in[blanks + 1] == '\n') blanks += 2;
                // Blank lines between requests are dropped before the head is searched for.
                c.in.erase(0, blanks);
                if (c.in.empty()) return true;
                c.idle = false;
                // The head timeout restarts only on the first byte of the next request; until then
                // the keep-alive deadline applies.
                c.deadline = after(limits_.headTimeout);
            }
            std::size_t end;
            try {
                end = FindHeadEnd(c.in);
                // No complete head yet; the next read may finish it.
                if (end == std::string::npos) return true;
                c.head = ParseHead(std::string_view(c.in).substr(0, end), limits_.maxBody);
            } catch (const HttpFault& fault) {
                // A framing fault refuses the request, and any body still coming is treated as
                // unread.
                refuse(c, fault.status(), fault.what(), true);
                return false;
            }
            c.in.erase(0, end);
            // The handler may answer from the head alone, before any body is read.
            if (std::optional<HttpReply> early = handler_->screen(c.head)) {
                // The connection is kept only when there is no body, because unread body bytes
                // would otherwise be parsed as the next request.
                const bool keep = !c.head.hasBody() && c.head.keepAlive && !stopping_;
                if (!sendReply(c, *early, keep)) {
                    close(&c);
                    return false;
                }
                if (!keep) {
                    if (c.head.hasBody()) {
                        linger(c);
                    } else {
                        close(&c);
                    }
                    return false;
                }
                c.idle = true;
                c.deadline = after(limits_.keepAlive);
                // Goes on with any pipelined request already in the buffer.
                continue;
            }
            c.phase = Connection::Phase::Body;
            c.body.clear();
            c.chunked.reset();
            if (c.head.chunked) c.chunked.emplace(limits_.maxBody);
            // 100 Continue goes out only when no byte of the body has arrived yet.
            if (c.head.expectContinue && c.head.hasBody() && c.in.empty()) {
                static const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!sendAll(c, go, sizeof go - 1)) {
                    close(&c);
                    return false;
                }
            }
            // For example, with a 10 s head timeout and a 1 MiB Content-Length, the body gets 10 +
            // 4 = 14 s. A chunked body, whose contentLength is 0, gets the head timeout alone.
            c.deadline = after(limits_.headTimeout + std::chrono::seconds(c.head.contentLength / kBodyRate));
        }

        // The body.
        bool whole;
        try {
            if (c.chunked) {
                // feed consumes what it can; the bytes it leaves stay in c.in for the next read.
                c.in.erase(0, c.chunked->feed(c.in, c.body));
                whole = c.chunked->done();
            } else {
                // This cannot go below zero: take never exceeds wanted, so body never grows past
                // contentLength.
                const std::size_t wanted = static_cast<std::size_t>(c.head.contentLength) - c.body.size();
                const std::size_t take = std::min(wanted, c.in.size());
                // When the whole body is already buffered, it is copied in one go.
                if (c.body.empty() && take == wanted) {
                    c.body.assign(c.in, 0, take);
                } else {
                    // Room grows with what arrived, never with what was
                    // only announced.
                    if (c.body.capacity() < c.body.size() + take)
                        c.body.reserve(std::min<std::size_t>(c.head.contentLength,
                                                             std::max(2 * (c.body.size() + take), kReadAhead)));
                    // The room reserved just above tracks what arrived. For example, with 100 MiB
                    // announced and 64 KiB arrived, it is min(100 MiB, max(128 KiB, 1 MiB)) = 1
                    // MiB, and it doubles as data comes.
                    c.body.append(c.in, 0, take);
                }
                c.in.erase(0, take);
                whole = c.body.size() == c.head.contentLength;
            }
        } catch (const HttpFault& fault) {
            refuse(c, fault.status(), fault.what(), true);
            return false;
        }
        if (!whole) {
            // A peer that ends before the body is complete gets no answer.
            if (eof) {
                close(&c);
                return false;
            }
            return true;
        }

        {
            // From here the watchman leaves the connection alone.
            std::lock_guard g(c.guard);
            // busy is set only if the watchman has not reaped the connection first, checked under
            // the same guard the watchman takes.
            c.busy = !c.reaped;
            c.deadline = kNoDeadline;
        }
        if (!c.busy) {
            close(&c);
            return false;
        }
        HttpReply reply;
        try {
            // The body is moved into the handler; the connection keeps no copy.
            reply = handler_->handle(c.head, std::move(c.body));
        } catch (...) {
            // Any exception from the handler becomes a 500 built by the handler's refusal.
            reply = handler_->refusal(500, "internal error of the host");
        }
        // Assigning a fresh string drops whatever the moved-from body may still hold.
        c.body = std::string();
        // eof here means the client already ended its sending side, so the connection ends after
        // this reply.
        const bool keep = c.head.keepAlive && !reply.close && !stopping_ && !eof;
        const bool sent = sendReply(c, reply, keep);
        {
            std::lock_guard g(c.guard);
            // busy stays set through the write; sendAll's own writeTimeout bounds how long the
            // write can take.
            c.busy = false;
        }
        if (!sent || !keep) {
            close(&c);
            return false;
        }
        c.phase = Connection::Phase::Head;
        c.idle = true;
        // The loop goes on with any pipelined request in c.in.
        c.deadline = after(limits_.keepAlive);
    }
}

// Writes on a non-blocking socket as if it blocked. Each stall waits in poll for up to
// writeTimeout, so a client that stops reading makes the send fail after that long without
// progress.
bool HttpServer::sendAll(Connection& c, const char* data, std::size_t size) {
    const int timeoutMs = static_cast<int>(std::chrono::milliseconds(limits_.writeTimeout).count());
    while (size > 0) {
        short waitFor = POLLOUT;
        if (c.ssl) {
            ERR_clear_error();
            // SSL_write takes an int length, so each write is capped at 1 GiB.
            int n = SSL_write(c.ssl, data, static_cast<int>(std::min<std::size_t>(size, 1u << 30)));
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            int error = SSL_get_error(c.ssl, n);
            // TLS may need to read before it can write, so in that case the wait is for
            // readability.
            if (error == SSL_ERROR_WANT_READ)
                waitFor = POLLIN;
            else if (error != SSL_ERROR_WANT_WRITE)
                return false;
        } else {
            ssize_t n = send(c.fd, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return false;
        }
        pollfd p{c.fd, waitFor, 0};
        int ready = poll(&p, 1, timeoutMs);
        // A poll timeout (0) or a socket error ends the send as failed.
        if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
    }
    return true;
}

bool HttpServer::sendReply(Connection& c, HttpReply& reply, bool keepAlive) {
    const bool http10 = c.head.minorVersion == 0;
    // Without render, the body is the plain string and goes out with the head in one send.
    if (!reply.render) {
        std::string message = replyHead(reply, reply.body.size(), keepAlive, http10);
        message += reply.body;
        return sendAll(c, message.data(), message.size());
    }
    FirstPass first;
    try {
        // The first pass only counts, and keeps the text while it stays small; nothing is sent
        // yet.
        reply.render(first);
    } catch (const std::exception& e) {
        // Nothing has gone out yet: the client gets an error instead.
        logLine(std::string("a reply could not be made: ") + e.what());
        HttpReply failed = handler_->refusal(500, std::string("the reply could not be made: ") + e.what());
        // The 500 goes out with the same keepAlive choice as the failed reply.
        return sendReply(c, failed, keepAlive);
    }
    // Small enough to have been kept: head and body go out in one send.
    if (!first.overflowed) {
        std::string message = replyHead(reply, first.text().size(), keepAlive, http10);
        message += first.text();
        return sendAll(c, message.data(), message.size());
    }
    // Too large to hold: the length is known now, the body is made again
    // and goes out piece by piece.
    class Stream final : public ReplySink {
    public:
        Stream(HttpServer& server, Connection& c) : ReplySink(kStreamPiece), server_(server), c_(c) {}
        std::uint64_t sent = 0;
        void finish() {
            if (!text_.empty()) full();
        }

    private:
        void full() override {
            if (!server_.sendAll(c_, text_.data(), text_.size())) throw WriteFailed{};
            sent += text_.size();
            text_.clear();
        }
        HttpServer& server_;
        Connection& c_;
    };
    // Content-Length comes from the first pass, so render must yield the same bytes both times;
    // the count is checked after streaming.
    const std::uint64_t length = first.total();
    // The kept text is released before the second pass starts.
    first.text() = std::string();
    Stream stream(*this, c);
    // The head is put into the sink first, so it goes out with the first piece of the body.
    stream.text() = replyHead(reply, length, keepAlive, http10);
    const std::uint64_t headBytes = stream.text().size();
    try {
        reply.render(stream);
        stream.finish();
    } catch (const WriteFailed&) {
        return false;
    } catch (const std::exception& e) {
        logLine(std::string("a reply failed while it was written: ") + e.what());
        return false;  // part of it is out: only closing tells the client
    }
    // A body whose length differs from the Content-Length already sent would misframe the
    // connection, so it is closed. For example, a 150-byte head and a 2 MiB first pass need sent
    // to be 150 + 2097152.
    if (stream.sent != headBytes + length) {
        logLine("a reply came out " + std::to_string(stream.sent - headBytes) + " bytes long instead of " +
                std::to_string(length) + "; the connection is closed");
        return false;
    }
    return true;
}

// Answers a request the framing rules refused, then closes: at once when
// nothing more is to come, else after lingering.
void HttpServer::refuse(Connection& c, int status, const std::string& message, bool bodyUnread) {
    HttpReply reply = handler_->refusal(status, message);
    // A refusal never keeps the connection. It closes at once if sending failed, if nothing more
    // is to be read, or under TLS.
    if (!sendReply(c, reply, false) || !bodyUnread || c.ssl) return close(&c);
    linger(c);
}

void HttpServer::linger(Connection& c) {
    if (c.ssl) return close(&c);
    // Shutting the write side sends FIN, so the client sees the answer end while its remaining
    // body is read and dropped.
    shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::Lingering;
    c.in.clear();
    // After kLingerTime the watchman shuts the connection down without counting a timeout.
    c.deadline = after(kLingerTime);
    rearm(c, EPOLLIN);
}

}  // namespace oriel::host
