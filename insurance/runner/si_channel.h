// The conversation between the server library and its bureau runner (the
// process that holds SiInterface.so, see si_runner_main.cpp) over their
// socket pair. Every message is one frame: its length as a 32-bit unsigned
// number in host order, then that many bytes, the first of which says what
// the frame is. Both ends run on one machine, so no byte order is agreed.
//
//   runner -> server, once, when the library is loaded or not:
//     kLoaded      handle (u64: dlopen's handle), exports (u8: kExportsInit | kExportsBusinessHandle)
//     kLoadFailed  the loader's message
//   server -> runner:
//     kInit             (nothing more): call INIT with a 500-byte buffer
//     kBusinessHandle   reply size (u32), the request (without its zero byte)
//   runner -> server, one answer to each call:
//     kAnswer      the result (i32), the text in the buffer up to its first zero byte
//     kOverrun     the library wrote outside its buffer
//     kNoBuffer    the runner could not make the buffer; the library was not called
//
// The runner answers calls one at a time, in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace oriel::si {

inline constexpr const char* kLibraryName = "SiInterface.so";

enum FrameKind : char {
    kLoaded = 'L',
    kLoadFailed = 'F',
    kInit = 'I',
    kBusinessHandle = 'B',
    kAnswer = 'A',
    kOverrun = 'O',
    kNoBuffer = 'N',
};

inline constexpr std::uint8_t kExportsInit = 1;
inline constexpr std::uint8_t kExportsBusinessHandle = 2;

// INIT's buffer.
inline constexpr std::uint32_t kInitBufferSize = 500;
// The largest reply buffer a caller may ask for (16 MiB).
inline constexpr std::int32_t kMaxReplySize = 16 * 1024 * 1024;
// No frame is longer: a request or a reply of the largest size, and a few
// bytes of frame around it. Anything longer is a broken conversation.
inline constexpr std::uint32_t kMaxFrame = 2u * kMaxReplySize + 64;

// Appending the parts of a frame, and the length in front when done.
class FrameWriter {
public:
    explicit FrameWriter(FrameKind kind) : bytes_(4, '\0') { bytes_ += static_cast<char>(kind); }
    template <typename Number>
    FrameWriter& number(Number value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    FrameWriter& text(std::string_view value) {
        bytes_.append(value);
        return *this;
    }
    // The frame ready to send, its length filled in.
    std::string done() {
        const std::uint32_t length = static_cast<std::uint32_t>(bytes_.size() - 4);
        std::memcpy(bytes_.data(), &length, 4);
        return std::move(bytes_);
    }

private:
    std::string bytes_;
};

// Reading the parts of a received frame (its bytes after the length); a
// frame shorter than its parts reads as malformed.
class FrameReader {
public:
    explicit FrameReader(std::string_view payload) : rest_(payload) {}
    FrameKind kind() {
        char k = 0;
        take(&k, 1);
        return static_cast<FrameKind>(k);
    }
    template <typename Number>
    Number number() {
        Number value{};
        take(&value, sizeof value);
        return value;
    }
    std::string_view rest() const { return rest_; }
    bool malformed() const { return malformed_; }

private:
    void take(void* into, std::size_t n) {
        if (rest_.size() < n) {
            malformed_ = true;
            rest_ = {};
            return;
        }
        std::memcpy(into, rest_.data(), n);
        rest_.remove_prefix(n);
    }
    std::string_view rest_;
    bool malformed_ = false;
};

}  // namespace oriel::si
