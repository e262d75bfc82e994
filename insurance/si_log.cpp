// WriteSiLog: the bureau error log's writer. The file is opened for
// appending and locked (flock) for the entry; a writer that finds the file
// at the limit renames it to the archive name (replacing an archive of the
// same second) and starts over on a new file. A writer that waited for the
// lock while another moved the file aside notices that its descriptor no
// longer names the log and opens the new one.
#include "insurance/si_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/automation/module.h"
#include "platform/text/encoding.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

std::string localTime(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

// The text as one GBK line: line breaks become blanks, what GBK cannot hold
// (or what is no UTF-8) becomes "?".
std::string gbkLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    for (;;) {
        try {
            return text::Utf8ToGbk(text);
        } catch (const text::EncodingError& e) {
            const std::size_t at = e.offset();
            if (at >= text.size()) return text::Utf8ToGbk(text.substr(0, at));
            std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
            if (!text::IsValidUtf8(std::string_view(text).substr(at, length))) length = 1;
            text.replace(at, length, "?");
        }
    }
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string SiDateTimeText() { return localTime("%Y-%m-%d %H:%M:%S"); }

void WriteSiLog(const std::string& path, const std::string& text, std::int64_t limit) noexcept {
    try {
        if (TrimBlanksAndControls(path).empty() || TrimBlanksAndControls(text).empty()) return;
        const std::string line = gbkLine(text) + "\r\n";
        // A few rounds at most: one to move a full log aside, one to write.
        for (int round = 0; round < 4; ++round) {
            Descriptor log{open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
            if (log.fd < 0) return;
            while (flock(log.fd, LOCK_EX) != 0)
                if (errno != EINTR) return;
            struct stat opened {}, named {};
            if (fstat(log.fd, &opened) != 0) return;
            if (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
                continue;  // moved aside while we waited
            if (opened.st_size >= limit) {
                const std::string archive = ChangeFileExt(path, localTime("%Y-%m-%d %H-%M-%S") + ".txt");
                if (rename(path.c_str(), archive.c_str()) != 0) return;
                continue;
            }
            writeAll(log.fd, line);
            return;
        }
    } catch (...) {
        // The log never changes a call's outcome.
    }
}

}  // namespace oriel
