// A server object over a copy of the demo database with a bureau of its own:
// the stand-in library found by name on the loader's path, its state in a
// fresh folder (seeded like the demo database), read back directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bureau-sim/state.h"
#include "platform/automation/bstr.h"
#include "platform/text/encoding.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {

class BureauHome {
public:
    BureauHome() {
        setenv("ORIEL_BUREAU_HOME", home_.path().c_str(), 1);
        setenv("LD_LIBRARY_PATH", std::filesystem::path(SI_INTERFACE_SO).parent_path().c_str(), 1);
    }
    const std::string& path() const { return home_.path(); }

private:
    TempDir home_;
};

class SiTest : public ::testing::Test {
protected:
    BureauHome bureauHome;  // before the server: its runner inherits the environment
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};

    // The first column of each row of a query on the bureau's own state,
    // rows joined by "\n".
    std::string bureau(const std::string& sql) {
        bureau::State state(bureauHome.path());
        bureau::Statement s = state.db().prepare(sql);
        std::string out;
        while (s.step()) {
            if (!out.empty()) out += "\n";
            out += s.text(0);
        }
        return out;
    }
    void fault(const std::string& name, const std::string& value = "") {
        bureau::State(bureauHome.path()).setFault(name, value);
    }
    std::string registrations(const std::string& visit) {
        return bureau("SELECT serial || ' ' || state FROM registrations WHERE visit = '" + visit + "' ORDER BY registered, serial");
    }
    int journalCount() { return std::stoi(bureau("SELECT count(*) FROM journal")); }

    std::string errorLog() const {
        std::string path = library.folder() + "/南海医保调用出错日志.txt";
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return "";
        std::string bytes;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
        return text::GbkToUtf8(bytes);
    }
};

}  // namespace oriel::test
