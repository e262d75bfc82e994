#include "platform/registry/registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/registry/registry_text.h"

namespace oriel::registry {
namespace {

namespace fs = std::filesystem;

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

[[noreturn]] void failErrno(const std::string& what, const std::string& path) {
    throw RegistryError(what + " '" + path + "': " + std::strerror(errno));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The file's bytes; nothing when it does not exist.
std::optional<std::string> readFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        failErrno("cannot open the registry file", path);
    }
    std::string bytes;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            failErrno("cannot read the registry file", path);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failErrno("cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes `bytes` to `path` so that a reader sees either the old file or the
// whole new one, and the new one survives a crash once this returns. Only
// the holder of the lock calls this, so the temporary name can be fixed.
void replaceFile(const std::string& path, std::string_view bytes) {
    std::string temp = path + ".new";
    struct stat old {};
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0666;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) failErrno("cannot create", temp);
    try {
        writeAll(fd.get(), bytes, temp);
        if (::fsync(fd.get()) != 0) failErrno("cannot flush", temp);
        if (::close(fd.release()) != 0) failErrno("cannot write", temp);
        if (::rename(temp.c_str(), path.c_str()) != 0) failErrno("cannot replace the registry file", path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself must reach the disk too.
    std::string dir = fs::path(path).parent_path().string();
    Fd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
}

class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& lockPath)
        : fd_(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_.get() < 0) failErrno("cannot open the lock file", lockPath);
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) failErrno("cannot lock", lockPath);
        }
    }
    // Closing the descriptor releases the lock.

private:
    Fd fd_;
};

// A registry path that is a symbolic link is changed at its target, so the
// link stays.
std::string resolveLink(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path target = fs::canonical(path, ec);
        if (!ec) return target.string();
    }
    return path;
}

}  // namespace

std::string DefaultRegistryPath() {
    if (std::string explicitPath = envOrEmpty("ORIEL_REGISTRY"); !explicitPath.empty()) return explicitPath;
    if (std::string data = envOrEmpty("XDG_DATA_HOME"); !data.empty() && data.front() == '/')
        return data + "/oriel/registry.reg";
    if (std::string home = envOrEmpty("HOME"); !home.empty()) return home + "/.local/share/oriel/registry.reg";
    throw RegistryError("no registry file: set ORIEL_REGISTRY (or HOME)");
}

RegistryFile::RegistryFile() : path_(DefaultRegistryPath()) {}

RegistryFile::RegistryFile(std::string path) : path_(std::move(path)) {
    if (path_.empty()) throw RegistryError("the registry file's path is empty");
}

Registry RegistryFile::load() const {
    auto bytes = readFile(path_);
    return bytes ? parseRegistryText(*bytes, path_) : Registry{};
}

void RegistryFile::update(const std::function<void(Registry&)>& change) const {
    std::string target = resolveLink(path_);
    fs::path folder = fs::path(target).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw RegistryError("cannot create the registry folder '" + folder.string() + "': " + ec.message());
    }
    ExclusiveLock lock(target + ".lock");
    auto before = readFile(target);
    Registry registry = before ? parseRegistryText(*before, path_) : Registry{};
    change(registry);
    if (!before && registry.empty()) return;
    std::string after = formatRegistryText(registry);
    if (before && *before == after) return;
    replaceFile(target, after);
}

}  // namespace oriel::registry
