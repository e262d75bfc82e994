// A registry file of its own for one test: a fresh folder, with
// ORIEL_REGISTRY pointing at "registry.reg" inside it for the object's life.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace oriel::test {

class TempRegistry {
public:
    TempRegistry() {
        std::string pattern = (std::filesystem::temp_directory_path() / "oriel-registry-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        path_ = dir_ + "/registry.reg";
        if (const char* old = getenv("ORIEL_REGISTRY")) saved_ = old;
        setenv("ORIEL_REGISTRY", path_.c_str(), 1);
    }
    ~TempRegistry() {
        if (saved_)
            setenv("ORIEL_REGISTRY", saved_->c_str(), 1);
        else
            unsetenv("ORIEL_REGISTRY");
        std::filesystem::remove_all(dir_);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::string dir_;
    std::string path_;
    std::optional<std::string> saved_;
};

}  // namespace oriel::test
