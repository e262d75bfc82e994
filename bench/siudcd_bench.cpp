// The catalogue update of the bureau stand-in's whole catalogues (a first
// download: every entry of all three), against the floor of the same UPDATE
// statements with the same values, one statement per entry, in one
// transaction on an already open libpq connection. The subject also pays
// for asking the bureau (its runner, its state, GBK and the reply's
// splitting): that is part of the work the floor cannot do.
//
// Runs are alternated, five of each; the medians and their ratio are printed.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bureau-sim/state.h"
#include "platform/automation/bstr.h"
#include "platform/automation/oledate.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

using namespace oriel;
using namespace oriel::test;

namespace {

struct Entry {
    int catalogue;
    std::vector<std::string> fields;  // trimmed, field 1 first
};

std::string Trimmed(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && static_cast<unsigned char>(s[start]) <= ' ') ++start;
    return s.substr(start);
}

std::vector<Entry> BureauCatalogues(const std::string& home) {
    bureau::State state(home);
    bureau::Statement s = state.db().prepare(
        "SELECT catno, code, coalesce(f2,''), coalesce(f3,''), coalesce(f4,''), coalesce(f5,''), coalesce(f6,''), "
        "coalesce(f7,''), coalesce(f8,'') FROM catalogue ORDER BY catno, code");
    const std::size_t counts[] = {0, 8, 4, 3};
    std::vector<Entry> entries;
    while (s.step()) {
        Entry e{std::stoi(s.text(0)), {}};
        for (std::size_t f = 0; f < counts[e.catalogue]; ++f) e.fields.push_back(Trimmed(s.text(1 + f)));
        entries.push_back(std::move(e));
    }
    return entries;
}

const char* const kUpdates[] = {
    nullptr,
    "UPDATE nhsimed SET aka061=$1,aka062=$2,aka063=$3,aka065=$4,aka069=$5,aka070=$6,aka074=$7,aae035=$8 "
    "WHERE aka060=$9",
    "UPDATE nhsids SET aka091=$1,aka063=$2,aka065=$3,aae035=$4 WHERE aka090=$5",
    "UPDATE nhsisc SET aka102=$1,aka063=$2,aae035=$3 WHERE aka100=$4",
};

double Floor(PGconn* conn, const std::vector<Entry>& entries) {
    auto start = std::chrono::steady_clock::now();
    PQclear(PQexec(conn, "BEGIN"));
    for (const Entry& e : entries) {
        std::vector<const char*> values;
        for (std::size_t f = 1; f < e.fields.size(); ++f) values.push_back(e.fields[f].c_str());
        values.push_back("2000-01-01 00:00:00");
        values.push_back(e.fields[0].c_str());
        PGresult* r = PQexecParams(conn, kUpdates[e.catalogue], static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK || std::string(PQcmdTuples(r)) == "0") {
            std::fprintf(stderr, "floor: %s\n", PQresultErrorMessage(r));
            std::exit(1);
        }
        PQclear(r);
    }
    PQclear(PQexec(conn, "COMMIT"));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Subject(IPublicServer& server, std::size_t expected) {
    BSTR value = nullptr;
    LONG32 ok = 0;
    auto start = std::chrono::steady_clock::now();
    server.NhSiUdCd(OleDateFromParts(2000, 1, 1).days, &value, &ok);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = Bstr::attach(value).toUtf8();
    if (ok != 1 || text != "更新完毕,更新记录数：" + std::to_string(expected)) {
        std::fprintf(stderr, "NhSiUdCd: %s\n", text.c_str());
        std::exit(1);
    }
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    TempDir bureauHome;
    setenv("ORIEL_BUREAU_HOME", bureauHome.path().c_str(), 1);
    setenv("LD_LIBRARY_PATH", std::filesystem::path(SI_INTERFACE_SO).parent_path().c_str(), 1);
    TestDatabase db;
    ServerLibrary library(db.dataSource());
    Ref<IPublicServer> server{library.create()};
    const std::vector<Entry> entries = BureauCatalogues(bureauHome.path());

    PGconn* conn = PQconnectdb(("host=127.0.0.1 port=" + clusterPort() + " dbname=" + db.name() +
                                " user=oriel password=qx").c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s\n", PQerrorMessage(conn));
        return 1;
    }
    Subject(*server.p, entries.size());  // warm: the runner started, the bureau initialised
    Floor(conn, entries);
    std::vector<double> subject, floor;
    for (int run = 0; run < 5; ++run) {
        subject.push_back(Subject(*server.p, entries.size()));
        floor.push_back(Floor(conn, entries));
    }
    PQfinish(conn);
    const double s = Median(subject), f = Median(floor);
    std::printf("catalogue update of %zu entries: NhSiUdCd %.1f ms, floor (libpq, same UPDATEs, one transaction) "
                "%.1f ms, ratio %.2fx (median of 5)\n",
                entries.size(), s * 1e3, f * 1e3, s / f);
    return 0;
}
