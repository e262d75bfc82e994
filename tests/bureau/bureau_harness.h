// What the bureau tests share: a bureau home of their own, library calls in
// a separate process (si_caller) that may hang or die, bureauctl runs, and a
// reader of the "17" reply that follows the delimited-text rule the server
// reads it with.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/encoding.h"
#include "support/temp_dir.h"

namespace oriel::bureautest {

inline std::string Gbk(const std::string& utf8) { return text::Utf8ToGbk(utf8); }
inline std::string Utf8(const std::string& gbk) { return text::GbkToUtf8(gbk); }

struct Reply {
    std::int32_t result = 0;
    std::string raw;  // the buffer as the library left it, zero bytes included
    // The text up to the first zero byte, as the gateway reads it (GBK).
    std::string text() const { return raw.substr(0, raw.find('\0')); }
    std::string utf8() const { return Utf8(text()); }
};

// One process that has loaded SiInterface.so by name.
class SiCaller {
public:
    explicit SiCaller(const std::string& home) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
        const std::string libraryDir = std::filesystem::path(SI_INTERFACE_SO).parent_path().string();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            setenv("ORIEL_BUREAU_HOME", home.c_str(), 1);
            setenv("LD_LIBRARY_PATH", libraryDir.c_str(), 1);
            execl(SI_CALLER_PATH, SI_CALLER_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~SiCaller() {
        close(in_);
        close(out_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SiCaller(const SiCaller&) = delete;
    SiCaller& operator=(const SiCaller&) = delete;

    std::optional<Reply> init(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        send("I");
        return receive(timeout);
    }
    // Sends a request without waiting for its answer (to start several at once).
    void post(const std::string& requestBytes) {
        std::string frame = "B";
        auto size = static_cast<std::uint32_t>(requestBytes.size());
        frame.append(reinterpret_cast<const char*>(&size), sizeof size);
        send(frame + requestBytes);
    }
    // Nothing when no answer came in time or the process died.
    std::optional<Reply> receive(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        Reply reply;
        std::uint32_t size = 0;
        if (!read(&reply.result, sizeof reply.result, timeout) || !read(&size, sizeof size, timeout)) return std::nullopt;
        reply.raw.resize(size);
        if (!read(reply.raw.data(), size, timeout)) return std::nullopt;
        return reply;
    }
    // A request as UTF-8 text, sent as GBK.
    std::optional<Reply> call(const std::string& utf8, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        post(Gbk(utf8));
        return receive(timeout);
    }
    Reply mustCall(const std::string& utf8) {
        auto reply = call(utf8);
        if (!reply) throw std::runtime_error("no answer to " + utf8);
        return *reply;
    }
    // Waits for the process to end; its wait status.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return status;
    }
    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }

private:
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("si_caller is gone");
            done += static_cast<std::size_t>(n);
        }
    }
    bool read(void* data, std::size_t size, std::chrono::milliseconds timeout) {
        auto* p = static_cast<char*>(data);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (size > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
            ssize_t n = ::read(out_, p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool exited_ = false;
};

struct CtlRun {
    int exitCode = -1;
    std::string out;  // stdout, UTF-8
};

// Runs bureauctl on a bureau home.
inline CtlRun Bureauctl(const std::string& home, const std::string& args) {
    std::string command = "ORIEL_BUREAU_HOME='" + home + "' " BUREAUCTL_PATH " " + args + " 2>/dev/null";
    CtlRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen");
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// bureauctl's escapes undone: \t \n \r \\ \xHH.
inline std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        char c = field[++i];
        if (c == 't') out += '\t';
        else if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

// A tab-separated table with a header line: one map per row, by column name.
inline std::vector<std::map<std::string, std::string>> Table(const std::string& out) {
    auto split = [](const std::string& line) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            std::size_t tab = line.find('\t', start);
            fields.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
            if (tab == std::string::npos) return fields;
            start = tab + 1;
        }
    };
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(lines, line)) {
        if (header.empty()) {
            header = split(line);
            continue;
        }
        std::vector<std::string> fields = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}

// "key: value" lines of bureauctl status.
inline std::map<std::string, std::string> Status(const std::string& home) {
    std::map<std::string, std::string> status;
    std::istringstream lines(Bureauctl(home, "status").out);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(": ");
        if (colon != std::string::npos) status[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return status;
}

// The delimited-text rule for separator `separator` over GBK bytes:
// leading characters of code 1 to 32 are skipped; an item is either quoted
// (two double quotes stand for one) or runs to the next separator or
// character of code 32 or less; a separator at the very end adds an empty
// item; a GBK character is stepped over whole, so its second byte is never
// a separator.
inline std::vector<std::string> SplitDelimited(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto code = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    auto skipBlanks = [&] {
        while (i < n && code(i) >= 1 && code(i) <= 32) ++i;
    };
    auto charLength = [&](std::size_t at) { return code(at) >= 0x81 && code(at) <= 0xFE && at + 1 < n ? 2 : 1; };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                std::size_t length = charLength(i);
                item.append(text, i, length);
                i += length;
            }
        } else {
            while (i < n && text[i] != separator && code(i) > 32) {
                std::size_t length = charLength(i);
                item.append(text, i, length);
                i += length;
            }
        }
        items.push_back(item);
        skipBlanks();
        if (i < n && text[i] == separator) {
            if (i == n - 1) items.emplace_back();
            ++i;
            skipBlanks();
        }
    }
    return items;
}

// A bureau of its own per test: a fresh, empty home folder.
class BureauHome {
public:
    const std::string& path() const { return dir_.path(); }
    CtlRun ctl(const std::string& args) const { return Bureauctl(dir_.path(), args); }
    std::map<std::string, std::string> status() const { return Status(dir_.path()); }
    std::vector<std::map<std::string, std::string>> table(const std::string& args) const {
        return Table(ctl(args).out);
    }

private:
    test::TempDir dir_;
};

}  // namespace oriel::bureautest
