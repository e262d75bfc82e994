/*
 * Parses the request side of HTTP/1.1 strictly. FindHeadEnd scans a connection's buffer for the
 * blank line that ends a head. ParseHead turns exactly those bytes into an HttpHead and settles
 * how the body is framed. ChunkedBody then decodes a chunked body bit by bit across reads. Each
 * refusal is an HttpFault carrying its status: 400 for malformed or ambiguous framing, 413 for a
 * body over maxBody, 431 for an oversized head, and 417 or 505 for unsupported expectations and
 * versions.
 */
#include "host/http_request.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace oriel::host {
namespace {

// RFC 9110 tchar: the characters of a method or a field name.
constexpr std::array<bool, 256> kTokenChar = [] {
    // Every byte not set below stays false, so controls, the space and all bytes from 0x80 up are
    // never token characters.
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// An empty name or method is refused too, since a token needs at least one character.
bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return kTokenChar[static_cast<unsigned char>(c)]; });
}

// Visible characters, blanks and obs-text; no controls (a tab is allowed).
bool isFieldValue(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes 0x80 and above pass as obs-text; DEL and every control except tab are refused.
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strips spaces and tabs only; CR and LF do not reach here, because lines are cut at CRLF before
// trimming.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool equalsLower(std::string_view s, std::string_view lowerWord) { return lower(s) == lowerWord; }

[[noreturn]] void bad(const std::string& message) { throw HttpFault(400, message); }

// Exactly two single spaces are allowed. In "GET  / HTTP/1.1", with two spaces after the method,
// the target comes out empty and is refused below. A third space anywhere is refused at once.
void parseRequestLine(std::string_view line, HttpHead& head) {
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        bad("the request line is not METHOD TARGET HTTP/1.1");
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method)) bad("the request method is not a token");
    if (target.empty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) > 0x20 && static_cast<unsigned char>(ch) != 0x7F; }))
        bad("the request target must be a path starting with /");
    // A well-shaped version other than 1.1 or 1.0, such as HTTP/2.0, gets 505; any other shape
    // gets 400.
    if (version == "HTTP/1.1")
        head.minorVersion = 1;
    else if (version == "HTTP/1.0")
        head.minorVersion = 0;
    else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[6] == '.')
        throw HttpFault(505, "only HTTP/1.1 and HTTP/1.0 are served");
    else
        bad("the request line does not end in HTTP/1.1");
    head.method = std::string(method);
    head.target = std::string(target);
    // The path keeps everything before the first '?', so "/a?b?c" gives "/a".
    head.path = std::string(target.substr(0, target.find('?')));
}

// A plain decimal number of bytes; more than `maxBody` (or too long to
// hold) is refused as too large.
std::uint64_t contentLength(std::string_view text, std::uint64_t maxBody) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        bad("Content-Length must be a plain number of bytes, not '" + std::string(text) + "'");
    // Testing n against maxBody / 10 before multiplying keeps n * 10 from overflowing. With
    // maxBody 1000, "1001" builds n = 1, 10, 100; the last digit passes the first test (100 is not
    // above 100) and makes 1001, which fails the second and gives 413. Leading zeros keep n at
    // zero and are accepted.
    std::uint64_t n = 0;
    for (char c : text) {
        if (n > maxBody / 10) throw HttpFault(413, "the request body is too large");
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > maxBody) throw HttpFault(413, "the request body is too large");
    }
    return n;
}

}  // namespace

// A linear scan; ParseHead stops at kMaxHeadFields fields, so this is at most 100 comparisons.
const std::string* HttpHead::field(std::string_view lowerName) const {
    for (const auto& [name, value] : fields)
        if (name == lowerName) return &value;
    return nullptr;
}

std::size_t FindHeadEnd(std::string_view buffer) {
    // Scanning stops at kMaxHeadBytes even when more is buffered, so a head must end within that
    // many bytes.
    const std::size_t limit = std::min(buffer.size(), kMaxHeadBytes);
    for (std::size_t i = 0; i < limit; ++i) {
        // A CR that is the buffer's last byte is let through, since its LF may still arrive.
        if (buffer[i] == '\r' && i + 1 < buffer.size() && buffer[i + 1] != '\n')
            bad("a carriage return not followed by a line feed in the request head");
        if (buffer[i] != '\n') continue;
        if (i == 0 || buffer[i - 1] != '\r') bad("a line of the request head ends in a bare line feed");
        // Every LF seen was checked to follow a CR, so an LF two bytes back means CRLFCRLF. The
        // result is the index just past it: for "GET / HTTP/1.1\r\nHost: a\r\n\r\n" it is the
        // buffer's whole length.
        if (i >= 3 && buffer[i - 2] == '\n') return i + 1;
    }
    // Reaching here with at least kMaxHeadBytes buffered means no end lies within the limit; with
    // fewer, the caller waits for more bytes.
    if (buffer.size() >= kMaxHeadBytes)
        throw HttpFault(431, "the request head is longer than " + std::to_string(kMaxHeadBytes) + " bytes");
    return std::string_view::npos;
}

HttpHead ParseHead(std::string_view text, std::uint64_t maxBody) {
    HttpHead head;
    if (text.size() < 4 || text.substr(text.size() - 4) != "\r\n\r\n") bad("the request head is incomplete");
    text.remove_suffix(2);  // every line, the last one too, now ends in CRLF
    // The request line ends at the first CRLF; the field lines follow it.
    auto lineEnd = text.find("\r\n");
    parseRequestLine(text.substr(0, lineEnd), head);

    int lengths = 0, hosts = 0;
    std::string transferEncoding;
    std::string_view lengthText;
    // Each pass takes one field line. The loop ends when the next line would start at text.size(),
    // which is just past the last CRLF kept above.
    for (std::size_t at = lineEnd + 2; at < text.size(); at = lineEnd + 2) {
        lineEnd = text.find("\r\n", at);
        const std::string_view line = text.substr(at, lineEnd - at);
        // A leading blank would be obs-fold, continuing the previous field's value.
        if (line.front() == ' ' || line.front() == '\t') bad("folded header lines are not accepted");
        const auto colon = line.find(':');
        // No blank may come before the colon, since a space is not a token character: "Host : a"
        // is refused.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            bad("a header line is not NAME: VALUE");
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (!isFieldValue(value)) bad("a header value holds control characters");
        if (head.fields.size() >= kMaxHeadFields)
            throw HttpFault(431, "the request has more than " + std::to_string(kMaxHeadFields) + " header fields");
        // Names are lower-cased here, so field() and the checks below compare against lower-case
        // words.
        head.fields.emplace_back(lower(line.substr(0, colon)), std::string(value));
        const std::string& name = head.fields.back().first;
        if (name == "content-length") {
            ++lengths;
            lengthText = value;
        } else if (name == "transfer-encoding") {
            // Repeated Transfer-Encoding fields are joined into one list. So "chunked" sent twice
            // becomes "chunked,chunked" and is refused below, as is "gzip, chunked".
            transferEncoding += transferEncoding.empty() ? std::string(value) : "," + std::string(value);
        } else if (name == "host") {
            ++hosts;
        }
    }

    if (lengths > 1) bad("the request has more than one Content-Length");
    // Chunked coding is accepted only as the sole framing; a Content-Length beside it is refused,
    // not ignored.
    if (!transferEncoding.empty()) {
        if (lengths) bad("the request has both Content-Length and Transfer-Encoding");
        if (head.minorVersion == 0) bad("HTTP/1.0 requests cannot use Transfer-Encoding");
        if (!equalsLower(trimmed(transferEncoding), "chunked"))
            bad("only the chunked transfer coding is accepted, not '" + transferEncoding + "'");
        head.chunked = true;
    } else if (lengths) {
        // The length is parsed only after the framing checks, so its 413 limit applies only when
        // it frames the body.
        head.contentLength = contentLength(lengthText, maxBody);
    }
    // Only HTTP/1.1 requires Host; an HTTP/1.0 request passes with none or with several.
    if (head.minorVersion == 1 && hosts != 1) bad("an HTTP/1.1 request needs exactly one Host field");

    // A 1.1 connection persists by default and a 1.0 one closes. Connection options are then
    // applied left to right: close turns persistence off, and keep-alive turns it on only for 1.0.
    head.keepAlive = head.minorVersion == 1;
    if (const std::string* connection = head.field("connection")) {
        std::string_view rest = *connection;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string option = lower(trimmed(rest.substr(0, comma)));
            if (option == "close") head.keepAlive = false;
            if (option == "keep-alive" && head.minorVersion == 0) head.keepAlive = true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // Any other expectation, or 100-continue on HTTP/1.0, is refused with 417 rather than ignored.
    if (const std::string* expect = head.field("expect")) {
        if (!equalsLower(*expect, "100-continue") || head.minorVersion == 0)
            throw HttpFault(417, "only Expect: 100-continue is understood");
        head.expectContinue = true;
    }
    return head;
}

// Bytes it does not consume are left for the caller, who passes them again with what follows: an
// incomplete size line, a chunk's CRLF split across reads, or an unfinished trailer line. state_,
// remaining_ and total_ carry the position from one call to the next.
std::size_t ChunkedBody::feed(std::string_view input, std::string& body) {
    std::size_t at = 0;
    while (at < input.size() && state_ != State::Done) {
        switch (state_) {
        case State::Size: {
            const auto end = input.find("\r\n", at);
            if (end == std::string_view::npos) {
                // Without a CRLF, the size line waits for more input, but only up to 1024 bytes.
                if (input.size() - at > 1024) bad("a chunk size line is too long");
                return at;
            }
            std::string_view line = input.substr(at, end - at);
            // The extension starts at the first ';'. With none, find gives npos and min clamps it
            // to the line's end, which leaves an empty extension.
            const std::string_view extension = line.substr(std::min(line.find(';'), line.size()));
            line.remove_suffix(extension.size());
            // At most 15 hex digits (60 bits), so stoull cannot overflow; leading zeros count
            // toward the 15.
            if (line.empty() || line.size() > 15 ||
                !std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                bad("a chunk size is not a hexadecimal number");
            if (!isFieldValue(extension)) bad("a chunk extension holds control characters");
            const std::uint64_t size = std::stoull(std::string(line), nullptr, 16);
            // total_ never exceeds maxBody_, so the subtraction cannot wrap. With maxBody_ 100 and
            // 90 bytes already decoded, a chunk of size b (11) is refused.
            if (size > maxBody_ - total_) throw HttpFault(413, "the request body is too large");
            total_ += size;
            remaining_ = size;
            // A zero size marks the last chunk; trailer lines follow it.
            state_ = size == 0 ? State::Trailer : State::Data;
            at = end + 2;
            break;
        }
        case State::Data: {
            // Takes as much of the current chunk as has arrived; the rest comes with later calls.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size() - at));
            body.append(input.data() + at, n);
            at += n;
            remaining_ -= n;
            if (remaining_ == 0) state_ = State::DataEnd;
            break;
        }
        case State::DataEnd:
            // Waits until both bytes of the chunk's closing CRLF are present.
            if (input.size() - at < 2) return at;
            if (input.substr(at, 2) != "\r\n") bad("a chunk's data does not end in CRLF");
            at += 2;
            state_ = State::Size;
            break;
        case State::Trailer: {
            const auto end = input.find("\r\n", at);
            // Without a CRLF, the partial line still counts against the limit and is checked for a
            // bare LF before waiting.
            const std::size_t length = end == std::string_view::npos ? input.size() - at : end - at;
            if (input.substr(at, length).find('\n') != std::string_view::npos || trailerBytes_ + length > kMaxHeadBytes)
                bad("the chunked body's trailer is malformed or too long");
            if (end == std::string_view::npos) return at;
            trailerBytes_ += length + 2;
            at = end + 2;
            // The empty line ends the trailers. Every other trailer line is dropped, and counted
            // with its CRLF.
            if (length == 0) state_ = State::Done;
            break;
        }
        case State::Done: break;
        }
    }
    return at;
}

}  // namespace oriel::host
