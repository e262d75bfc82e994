// Where a reply's body is written as it is made. Writers append to text()
// and call check(); when the text passes the sink's mark it goes on (to the
// socket, or only into a count) and the text starts again.
#pragma once

#include <string>
#include <string_view>

namespace oriel::host {

class ReplySink {
public:
    virtual ~ReplySink() = default;
    std::string& text() { return text_; }
    void append(std::string_view s) {
        text_.append(s);
        check();
    }
    void check() {
        if (text_.size() >= mark_) full();
    }

protected:
    explicit ReplySink(std::size_t mark) : mark_(mark) {}
    virtual void full() = 0;
    std::string text_;
    std::size_t mark_;
};

// Keeps everything: for small bodies and tests.
class StringSink final : public ReplySink {
public:
    StringSink() : ReplySink(static_cast<std::size_t>(-1)) {}

private:
    void full() override {}
};

}  // namespace oriel::host
