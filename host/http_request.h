// The request side of HTTP/1.1 as the host reads it: a request head parsed
// strictly, and the framing of its body (Content-Length or chunked). Anything
// ambiguous (two lengths, a length beside chunked coding, bare line feeds,
// folded or malformed fields, a length that is not a plain number) is
// refused: a request the host and a proxy in front of it could frame
// differently never reaches a handler.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oriel::host {

// A request the host refuses before any handler sees it: the HTTP status and
// a message for people. The connection is closed after the answer.
class HttpFault : public std::runtime_error {
public:
    HttpFault(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Limits of a request head: its whole size and its number of fields.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeadFields = 100;

struct HttpHead {
    std::string method;
    std::string target;  // as sent
    std::string path;    // the target without its query
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> fields;  // names in lower case, values trimmed
    std::uint64_t contentLength = 0;  // of a body framed by Content-Length
    bool chunked = false;
    bool keepAlive = true;
    bool expectContinue = false;

    // The value of the field named `lowerName`, the first when repeated.
    const std::string* field(std::string_view lowerName) const;
    bool hasBody() const { return chunked || contentLength > 0; }
};

// Where the head in `buffer` ends (just past its empty line), or npos while
// it is incomplete. Throws HttpFault 431 when no end is found within
// kMaxHeadBytes, 400 for a bare line feed.
std::size_t FindHeadEnd(std::string_view buffer);

// Parses a complete head (up to and including its empty line). A body longer
// than `maxBody` is refused here (413), before a byte of it is read. Throws
// HttpFault.
HttpHead ParseHead(std::string_view head, std::uint64_t maxBody);

// Decodes a chunked body as it arrives: chunk sizes in hex, extensions
// skipped, trailers read and dropped; the decoded size never passes `maxBody`.
class ChunkedBody {
public:
    explicit ChunkedBody(std::uint64_t maxBody) : maxBody_(maxBody) {}
    // Consumes what it can of `input`, appending the data to `body`; returns
    // the number of bytes consumed. done() tells when the last chunk and the
    // trailers were read. Throws HttpFault (400, 413).
    std::size_t feed(std::string_view input, std::string& body);
    bool done() const { return state_ == State::Done; }

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };
    std::uint64_t maxBody_;
    State state_ = State::Size;
    std::uint64_t remaining_ = 0;  // of the current chunk
    std::uint64_t total_ = 0;
    std::size_t trailerBytes_ = 0;
};

}  // namespace oriel::host
