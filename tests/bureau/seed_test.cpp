// The bureau's starting state agrees with the demo database, its state
// folder is found as documented, and the library shows the loader exactly
// its two entry points.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/test_database.h"
#include "tests/bureau/bureau_harness.h"

namespace oriel::bureautest {
namespace {

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

TEST(BureauSeed, AgreesWithTheDemoDatabase) {
    test::TestDatabase db;
    BureauHome home;

    // The same catalogue codes on both sides.
    const char* const locals[] = {"", "SELECT aka060 FROM nhsimed", "SELECT aka090 FROM nhsids",
                                  "SELECT aka100 FROM nhsisc"};
    for (int catalogue = 1; catalogue <= 3; ++catalogue) {
        std::set<std::string> bureau;
        for (auto& row : home.table("catalogue " + std::to_string(catalogue))) bureau.insert(row["code"]);
        std::set<std::string> local = Lines(
            db.scalar(std::string("SELECT string_agg(DISTINCT code, E'\\n') FROM (") + locals[catalogue] + ") AS c(code)"));
        EXPECT_EQ(bureau, local) << "catalogue " << catalogue;
    }

    // The demo stays' serial numbers are the bureau's active registrations.
    std::set<std::string> bureau;
    for (auto& row : home.table("registrations"))
        if (row["state"] == "active") bureau.insert(row["visit"] + " " + row["serial"] + " " + row["sicode"]);
    EXPECT_EQ(bureau, Lines(db.scalar("SELECT string_agg('ZY' || patid || ' ' || sibsnsid || ' ' || sicode, E'\\n')"
                                      " FROM patnow WHERE sibsnsid IS NOT NULL")));

    // Every demo patient's SI number is an insured person: a registration
    // with it is accepted ("0" is the demo's missing number).
    SiCaller caller(home.path());
    ASSERT_EQ(caller.init()->result, 0);
    int visit = 9000;
    for (const std::string& sicode :
         Lines(db.scalar("SELECT string_agg(DISTINCT sicode, E'\\n') FROM patient WHERE sicode <> '0'"))) {
        Reply reply = caller.mustCall("01|ZY" + std::to_string(++visit) + "|" + sicode + "||2026-03-01|x|21||8|0|0|0|0|0");
        EXPECT_EQ(reply.result, 0) << sicode << ": " << reply.utf8();
    }
    EXPECT_GE(visit, 9004);
}

TEST(BureauSeed, StatusCountsTheSeed) {
    BureauHome home;
    auto status = home.status();
    EXPECT_EQ(status["home"], home.path());
    EXPECT_EQ(status["insured"], "1000");
    EXPECT_EQ(status["registrations_active"], "4");
    EXPECT_EQ(status["catalogue_1"], "3004");
    EXPECT_EQ(status["catalogue_2"], "2004");
    EXPECT_EQ(status["catalogue_3"], "1003");
    auto drug = home.table("catalogue 1 XJ01CA04");
    ASSERT_EQ(drug.size(), 1u);
    EXPECT_EQ(drug[0]["f2"], "阿莫西林胶囊");
    EXPECT_EQ(home.ctl("catalogue 1 NOSUCH").exitCode, 1);
}

TEST(BureauHomeFolder, ComesFromTheEnvironmentAsDocumented) {
    auto home = [](const std::string& env) {
        FILE* pipe = popen(("env -u ORIEL_BUREAU_HOME -u XDG_DATA_HOME " + env + " " BUREAUCTL_PATH " home").c_str(), "r");
        char buffer[4096];
        std::size_t n = fread(buffer, 1, sizeof buffer, pipe);
        pclose(pipe);
        return std::string(buffer, n);
    };
    EXPECT_EQ(home("ORIEL_BUREAU_HOME=/b XDG_DATA_HOME=/x HOME=/h"), "/b\n");
    EXPECT_EQ(home("XDG_DATA_HOME=/x HOME=/h"), "/x/oriel/bureau\n");
    EXPECT_EQ(home("HOME=/h"), "/h/.local/share/oriel/bureau\n");
}

TEST(BureauLibrary, ExportsOnlyItsTwoEntryPoints) {
    FILE* pipe = popen("nm -D --defined-only '" SI_INTERFACE_SO "'", "r");
    ASSERT_TRUE(pipe);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) exported.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0) << "nm failed";
    EXPECT_EQ(exported, (std::set<std::string>{"BUSINESS_HANDLE", "INIT"}));
}

}  // namespace
}  // namespace oriel::bureautest
