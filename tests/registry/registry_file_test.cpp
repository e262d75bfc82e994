#include "platform/registry/registry_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "registry_dump.h"
#include "temp_registry.h"

namespace oriel::registry {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process, which exits with 0 when it returned
// without throwing.
template <typename Body>
pid_t spawn(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        try {
            body();
            code = 0;
        } catch (...) {
        }
        _exit(code);
    }
    return pid;
}

bool exitedCleanly(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(RegistryFile, CreatesChangesAndKeepsUnchangedFiles) {
    test::TempRegistry temp;
    RegistryFile file(temp.dir() + "/new/folder/registry.reg");
    EXPECT_TRUE(file.load().empty());
    file.update([](Registry&) {});
    EXPECT_FALSE(fs::exists(file.path())) << "an empty change of a missing file writes nothing";

    file.update([](Registry& r) { r.setValue("A", "V", "1"); });
    EXPECT_EQ(file.load().value("a", "v"), "1");

    ino_t before = inodeOf(file.path());
    file.update([](Registry& r) { r.setValue("A", "V", "1"); });
    EXPECT_EQ(inodeOf(file.path()), before) << "an update that changes nothing does not rewrite";

    EXPECT_THROW(file.update([](Registry& r) {
        r.setValue("A", "V", "2");
        throw std::runtime_error("change fails halfway");
    }),
                 std::runtime_error);
    EXPECT_EQ(file.load().value("A", "V"), "1");
    EXPECT_FALSE(fs::exists(file.path() + ".new"));
}

TEST(RegistryFile, MalformedFileIsAnErrorAndStaysAsItWas) {
    test::TempRegistry temp;
    const std::string text = "Oriel Registry Version 1\n[HKEY_CLASSES_ROOT\\A]\n\"V\"=1\n";
    temp.write(text);
    RegistryFile file;
    EXPECT_EQ(file.path(), temp.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                file.load();
            else
                file.update([](Registry& r) { r.setValue("B", "", "x"); });
            ADD_FAILURE() << "malformed file accepted";
        } catch (const RegistryFormatError& e) {
            EXPECT_EQ(e.line(), 3);
            EXPECT_NE(std::string(e.what()).find(temp.path() + ":3:"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(temp.read(), text);
}

TEST(RegistryFile, ConcurrentWritersLoseNothing) {
    test::TempRegistry temp;
    RegistryFile file;
    constexpr int kProcesses = 4, kUpdates = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(spawn([&, p] {
            for (int i = 0; i < kUpdates; ++i)
                file.update([&](Registry& r) {
                    int count = std::stoi(r.value("Counter", "").value_or("0"));
                    r.setValue("Counter", "", std::to_string(count + 1));
                    r.createKey("Writer" + std::to_string(p) + "\\Key" + std::to_string(i));
                });
        }));
    for (pid_t child : children) EXPECT_TRUE(exitedCleanly(child));

    Registry r = file.load();
    EXPECT_EQ(r.value("Counter", ""), std::to_string(kProcesses * kUpdates));
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(r.subkeyNames("Writer" + std::to_string(p)).size(), std::size_t(kUpdates));
}

TEST(RegistryFile, ReadersSeeTheOldFileOrTheNewOneNeverAPart) {
    test::TempRegistry temp;
    RegistryFile file;
    constexpr int kValues = 200, kGenerations = 60;
    auto writeGeneration = [&](int g) {
        file.update([&](Registry& r) {
            for (int v = 0; v < kValues; ++v) r.setValue("Big\\Key" + std::to_string(v), "G", std::to_string(g));
        });
    };
    writeGeneration(0);
    pid_t writer = spawn([&] {
        for (int g = 1; g <= kGenerations; ++g) writeGeneration(g);
    });
    int reads = 0, lastSeen = 0;
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0 || reads == 0) {
        Registry r = file.load();
        ++reads;
        std::string generation = r.value("Big\\Key0", "G").value_or("missing");
        for (int v = 1; v < kValues; ++v)
            ASSERT_EQ(r.value("Big\\Key" + std::to_string(v), "G").value_or("missing"), generation);
        int g = std::stoi(generation);
        ASSERT_GE(g, lastSeen);
        lastSeen = g;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(file.load().value("Big\\Key199", "G"), std::to_string(kGenerations));
}

TEST(RegistryFile, ChangesTheTargetOfALink) {
    test::TempRegistry temp;
    std::string target = temp.dir() + "/real.reg";
    RegistryFile(target).update([](Registry& r) { r.setValue("A", "", "1"); });
    fs::create_symlink(target, temp.path());
    RegistryFile().update([](Registry& r) { r.setValue("A", "", "2"); });
    EXPECT_TRUE(fs::is_symlink(temp.path()));
    EXPECT_EQ(RegistryFile(target).load().value("A", ""), "2");
}

TEST(RegistryFile, DefaultPathFollowsTheEnvironment) {
    test::TempRegistry temp;  // restores ORIEL_REGISTRY afterwards
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"XDG_DATA_HOME", {}}, {"HOME", {}}};
    for (auto& s : saved)
        if (const char* v = getenv(s.name)) s.value = v;

    struct Case {
        const char* oriel;
        const char* xdg;
        const char* home;
        const char* expected;  // nullptr: no path can be formed
    } cases[] = {
        {"/etc/oriel.reg", "/xdg", "/home/u", "/etc/oriel.reg"},
        {nullptr, "/xdg", "/home/u", "/xdg/oriel/registry.reg"},
        {"", "relative/xdg", "/home/u", "/home/u/.local/share/oriel/registry.reg"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/oriel/registry.reg"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    auto put = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const Case& c : cases) {
        put("ORIEL_REGISTRY", c.oriel);
        put("XDG_DATA_HOME", c.xdg);
        put("HOME", c.home);
        if (c.expected)
            EXPECT_EQ(DefaultRegistryPath(), c.expected);
        else
            EXPECT_THROW(DefaultRegistryPath(), RegistryError);
    }
    for (auto& s : saved) put(s.name, s.value ? s.value->c_str() : nullptr);
}

}  // namespace
}  // namespace oriel::registry
