// A registry file of its own for one test: a fresh folder, with
// ORIEL_REGISTRY pointing at "registry.reg" inside it for the object's life.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace oriel::test {

class TempRegistry {
public:
    TempRegistry() : path_(dir_.file("registry.reg")) {
        if (const char* old = getenv("ORIEL_REGISTRY")) saved_ = old;
        setenv("ORIEL_REGISTRY", path_.c_str(), 1);
    }
    ~TempRegistry() {
        if (saved_)
            setenv("ORIEL_REGISTRY", saved_->c_str(), 1);
        else
            unsetenv("ORIEL_REGISTRY");
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_.path(); }

    void write(const std::string& text) const { writeBytes(path_, text); }
    std::string read() const { return readBytes(path_); }

private:
    TempDir dir_;
    std::string path_;
    std::optional<std::string> saved_;
};

}  // namespace oriel::test
