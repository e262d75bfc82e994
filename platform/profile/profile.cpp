#include "platform/profile/profile.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "platform/profile/ini_document.h"

namespace oriel::profile {
namespace {

using detail::IniDocument;
using detail::IniLine;

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The file's bytes, or nothing when it does not exist.
std::optional<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw ProfileError(systemError("cannot read profile", path));
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ProfileError("cannot read profile " + path + ": not a regular file");
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            throw ProfileError(systemError("cannot read profile", path));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

IniDocument load(const std::string& path) {
    auto bytes = readFile(path);
    return bytes ? IniDocument::parse(*bytes, path) : IniDocument{};
}

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void makeDirectories(const std::string& dir) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            throw ProfileError(systemError("cannot create directory", partial));
    }
}

// Serialises writers of one file across threads and processes.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        std::string lockPath = path + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) throw ProfileError(systemError("cannot open lock file", lockPath));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw ProfileError(systemError("cannot lock", lockPath));
            }
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    ~WriteLock() { ::close(fd_); }  // closing releases the lock

private:
    int fd_;
};

void writeAll(int fd, const std::string& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ProfileError(systemError("cannot write", path));
        done += static_cast<std::size_t>(n);
    }
}

// Replaces the file by `bytes` in one step: readers see the old or the new
// contents, never a mix, and a crash leaves the old file.
void replaceFile(const std::string& path, const std::string& bytes) {
    struct stat st;
    mode_t mode = 0666;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) mode = st.st_mode & 07777;
    std::random_device random;
    std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(random());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : mode);
    if (fd < 0) throw ProfileError(systemError("cannot write profile", path));
    try {
        writeAll(fd, bytes, temp);
        if (exists && ::fchmod(fd, mode) != 0) throw ProfileError(systemError("cannot set the mode of", temp));
        if (::fsync(fd) != 0) throw ProfileError(systemError("cannot write", temp));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string message = systemError("cannot replace profile", path);
        ::unlink(temp.c_str());
        throw ProfileError(message);
    }
}

// The file that writes go to: symbolic links are followed, so that the
// rename replaces the target and not the link.
std::string writeTarget(const std::string& file) {
    std::string path = ResolveProfilePath(file);
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    if (directoryOf(path) == SystemDirectory()) makeDirectories(SystemDirectory());
    return path;
}

// A line break would split the line; "]" ends a section name, "=" a key.
void checkName(const std::string& what, const std::string& name, const char* forbidden) {
    if (name.find_first_of(forbidden) != std::string::npos)
        throw ProfileError("a profile " + what + " cannot contain \"" + std::string(forbidden + 2) +
                           "\" or line breaks: \"" + name + "\"");
}

template <typename Edit>
void modify(const std::string& file, bool createIfMissing, Edit edit) {
    std::string path = writeTarget(file);
    WriteLock lock(path);
    auto bytes = readFile(path);
    if (!bytes && !createIfMissing) return;
    IniDocument doc = bytes ? IniDocument::parse(*bytes, path) : IniDocument{};
    if (edit(doc)) replaceFile(path, doc.bytes());
}

}  // namespace

std::string SystemDirectory() {
    if (const char* dir = std::getenv("ORIEL_WINDIR"); dir && *dir) {
        std::string s = dir;
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        passwd* pw = ::getpwuid(::getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.local/share/oriel/windir";
}

std::string ResolveProfilePath(const std::string& file) {
    if (file.find('/') == std::string::npos) return SystemDirectory() + "/" + file;
    return file;
}

std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& fallback) {
    // As Windows does, a default loses its trailing blanks.
    std::string def = fallback;
    while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();
    IniDocument doc = load(ResolveProfilePath(file));
    std::size_t header = doc.findSection(section);
    if (header == std::string::npos) return def;
    std::size_t at = doc.findKey(header, key);
    return at == std::string::npos ? def : doc.lines()[at].value;
}

std::vector<std::string> ReadSection(const std::string& file, const std::string& section) {
    IniDocument doc = load(ResolveProfilePath(file));
    std::vector<std::string> keys;
    std::size_t header = doc.findSection(section);
    if (header == std::string::npos) return keys;
    for (std::size_t i = header + 1, end = doc.sectionEnd(header); i < end; ++i)
        if (doc.lines()[i].kind == IniLine::Kind::Key) keys.push_back(doc.lines()[i].name);
    return keys;
}

std::vector<std::string> ReadSections(const std::string& file) {
    IniDocument doc = load(ResolveProfilePath(file));
    std::vector<std::string> sections;
    for (const IniLine& line : doc.lines())
        if (line.kind == IniLine::Kind::Section) sections.push_back(line.name);
    return sections;
}

void WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value) {
    checkName("section", section, "\r\n]");
    checkName("key", key, "\r\n=");
    if (value.find_first_of("\r\n") != std::string::npos)
        throw ProfileError("a profile value cannot contain line breaks: \"" + value + "\"");
    std::string trimmedKey = key;
    trimmedKey.erase(0, trimmedKey.find_first_not_of(" \t"));
    if (trimmedKey.empty() || trimmedKey[0] == '[' || trimmedKey[0] == ';')
        throw ProfileError("not a usable profile key: \"" + key + "\"");
    modify(file, true, [&](IniDocument& doc) {
        doc.set(section, key, value);
        return true;
    });
}

void DeleteKey(const std::string& file, const std::string& section, const std::string& key) {
    modify(file, false, [&](IniDocument& doc) { return doc.removeKey(section, key); });
}

void EraseSection(const std::string& file, const std::string& section) {
    modify(file, false, [&](IniDocument& doc) { return doc.removeSection(section); });
}

}  // namespace oriel::profile
