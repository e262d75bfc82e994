// Confirm of transfer bills of 200 lines by 8 clients at once, each on a bill
// of its own: through the real orielhost over HTTP (one object per client),
// in-process (one object per thread), and, as the floor, 8 psql sessions at
// once running the statements Confirm runs for a bill, one transaction per
// bill, in the same run (the sessions are started before the timing, as the
// objects are). Each iteration moves every bill one step: 0 -> 10
// (the lines leave the store), the next one back 10 -> 0. Every side has its
// own bills and stock rows, and the bills of one side share no stock row, so
// nothing waits for a lock. Prints the ratios to psql at the end.
//   eval "$(scripts/devdb env)"; build/bench/confirm_bench
#include <benchmark/benchmark.h>

#include "bench/support/ratios.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace {

using namespace oriel;

constexpr int kClients = 8;
constexpr int kLines = 200;
constexpr int kFrom = 202, kTo = 104;

// The bills of one side: side s has bills 1000 * (s + 1) + k, k = 1..8.
int BillId(int side, int k) { return 1000 * (side + 1) + k; }
int Material(int side, int k, int line) { return 10000 * (side + 1) + 200 * k + line; }
double Quantity(int line) { return 1 + line % 7; }

enum Side { kHttp, kInProcess, kPsql };

// A psql session that runs script files on request: its input and output
// are pipes of this program.
class PsqlSession {
public:
    PsqlSession(const std::string& port, const std::string& database) {
        int in[2], out[2];
        // Close-on-exec, so that no other child keeps this session's input open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            setenv("PGPASSWORD", "qx", 1);
            // Line-buffered, so that each "done" reaches the pipe at once.
            execlp("stdbuf", "stdbuf", "-oL", "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                   port.c_str(), "-U", "oriel", "-d", database.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        std::fputs("\\o /dev/null\n", to_);
    }
    ~PsqlSession() {
        std::fclose(to_);  // psql ends at the end of its input
        std::fclose(from_);
        waitpid(pid_, nullptr, 0);
    }
    PsqlSession(const PsqlSession&) = delete;
    PsqlSession& operator=(const PsqlSession&) = delete;

    // Runs the file; false when psql stopped on an error.
    bool run(const std::string& file) {
        std::fprintf(to_, "\\i %s\n\\echo done\n", file.c_str());
        std::fflush(to_);
        char line[256];
        while (std::fgets(line, sizeof line, from_))
            if (std::string(line) == "done\n") return true;
        return false;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<test::ServerLibrary> library;
    hosttest::Workspace workspace;
    std::unique_ptr<hosttest::HostProcess> host;
    std::array<std::string, kClients> paths;                     // invoke path of each remote object
    std::array<std::array<std::string, 2>, kClients> httpBodies;  // [bill][0: forward, 1: back]
    std::array<test::Ref<IPublicServer>, kClients> servers;
    std::array<std::array<Variant, 2>, kClients> logs;  // in-process change logs
    std::array<std::array<std::string, 2>, kClients> scripts;  // [bill][0: forward, 1: back]
    std::array<std::unique_ptr<PsqlSession>, kClients> psql;
    std::string dir;
    std::array<int, 3> steps{};  // how many steps each side has made

    Fixture() {
        std::string sql;
        for (int side : {kHttp, kInProcess, kPsql})
            for (int k = 1; k <= kClients; ++k) {
                const std::string id = std::to_string(BillId(side, k));
                sql += "INSERT INTO mattranp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, state, relabill)"
                       " VALUES (" + id + ", '2026-03-07', " + std::to_string(kFrom) + ", " + std::to_string(kTo) +
                       ", 1, 1, 7, 0, 0);";
                sql += "INSERT INTO mattranc (billid, sno, matid, qty, unit, package, price, state, relabill)"
                       " SELECT " + id + ", n, " + std::to_string(Material(side, k, 0)) +
                       " + n, 1 + n % 7, '盒', 1, 2.5, 0, 0 FROM generate_series(1, " + std::to_string(kLines) + ") n;";
                sql += "INSERT INTO depstock (depid, matid, unit, price, matkdid, qty) SELECT " + std::to_string(kFrom) +
                       ", " + std::to_string(Material(side, k, 0)) + " + n, '盒', 2.5, 1, 100000 FROM generate_series(1, " +
                       std::to_string(kLines) + ") n;";
            }
        db.exec(sql + "ANALYZE mattranp; ANALYZE mattranc; ANALYZE depstock;");

        library = std::make_unique<test::ServerLibrary>(db.dataSource());
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library->folder() + "/OrielPublic.so", false);
        unsetenv("ORIEL_REGISTRY");
        if (registered.hr != S_OK) throw std::runtime_error("registration failed: " + registered.message);
        host = std::make_unique<hosttest::HostProcess>(workspace, std::vector<std::string>{"--listen", "127.0.0.1:0"});

        char pattern[] = "/tmp/confirm-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        for (int k = 1; k <= kClients; ++k) {
            const int i = k - 1;
            servers[i].p = library->create();
            paths[i] = "/v1/objects/" + host->create("OrielPublic.PublicServer") + "/invoke";
            for (int back : {0, 1}) {
                logs[i][back] = Variant(packet::toBytes(changeLog(BillId(kInProcess, k), back)));
                const std::string xml = packet::encodeXml(changeLog(BillId(kHttp, k), back));
                const hosttest::json args = hosttest::json::array({hosttest::json{{"$packet", xml}}, ""});
                httpBodies[i][back] = hosttest::json{{"method", "Confirm"}, {"args", args}}.dump();
                scripts[i][back] = writeScript(BillId(kPsql, k), k, back);
            }
            psql[i] = std::make_unique<PsqlSession>(test::clusterPort(), db.name());
        }
    }
    ~Fixture() {
        for (auto& session : psql) session.reset();
        for (const auto& bill : scripts)
            for (const auto& file : bill) std::remove(file.c_str());
        rmdir(dir.c_str());
    }

    // The change log of a client moving the bill from 0 to 10 (back: 10 to 0).
    packet::Packet changeLog(int billId, bool back) {
        Variant params(std::vector<Variant>{Variant(std::vector<Variant>{Variant("BILLID"), Variant(billId)})});
        Variant data, owner;
        LONG32 recs = 0;
        Bstr provider("dspMain"), command("");
        if (servers[0]->AS_GetRecords(provider.get(), -1, &recs, 1, command.get(), &params, &owner, data.out()) != S_OK)
            throw std::runtime_error("AS_GetRecords failed");
        packet::ClientDataSet cds("client");
        cds.load(packet::fromBytes(data.toBytes()));
        const auto moveTo = [&](int state) {
            packet::ClientDataSet& lines = cds.fieldByName("qryBody").nestedDataSet();
            for (lines.first(); !lines.eof(); lines.next()) {
                lines.edit();
                lines.fieldByName("STATE").setValue(Value(state));
                lines.post();
            }
            cds.edit();
            cds.fieldByName("STATE").setValue(Value(state));
            cds.post();
        };
        if (back) {
            moveTo(10);
            cds.mergeChangeLog();
        }
        moveTo(back ? 0 : 10);
        return cds.delta();
    }

    // The statements Confirm runs for the bill, with their values written in.
    std::string writeScript(int billId, int k, bool back) {
        const std::string id = std::to_string(billId);
        const int from = back ? 10 : 0, to = back ? 0 : 10;
        const std::string path = dir + "/bill" + id + (back ? "-back" : "-forward") + ".sql";
        std::ofstream out(path);
        out << "BEGIN;\n";
        out << "UPDATE MATTRANP  SET  STATE =" << to << "  WHERE  BILLID =" << id << "  AND STATE =" << from << ";\n";
        out << "SELECT DEPFROM, DEPTO, BILLKD, MATKDID FROM MATTRANP WHERE BILLID =" << id << ";\n";
        out << "SELECT SNO, MATID, QTY, UNIT, PRICE, STATE FROM MATTRANC WHERE BILLID =" << id << " FOR UPDATE;\n";
        for (int n = 1; n <= kLines; ++n)
            out << " UPDATE DEPSTOCK SET QTY = QTY + " << (back ? Quantity(n) : -Quantity(n))
                << " WHERE MATID = " << Material(kPsql, k, n) << " AND DEPID = " << kFrom << " ;\n";
        for (int n = 1; n <= kLines; ++n)
            out << "UPDATE MATTRANC  SET  STATE =" << to << " WHERE  BILLID =" << id << " AND SNO =" << n
                << " AND STATE =" << from << ";\n";
        out << "COMMIT;\n";
        return path;
    }

    // Whether the stock of the side agrees with the steps it made: each
    // forward step took the line quantities out, each step back returned them.
    bool stockAgrees(int side) const {
        const std::string low = std::to_string(Material(side, 0, 0)), high = std::to_string(Material(side, 9, 0));
        const std::string expected = steps[side] % 2 ? "-1" : "0";
        // Line n of a bill holds material block + n and quantity 1 + n % 7.
        return db.scalar("SELECT count(*) FROM depstock WHERE depid = " + std::to_string(kFrom) + " AND matid BETWEEN " +
                         low + " AND " + high + " AND qty - 100000 <> " + expected +
                         " * (1 + ((matid - 1) % 200 + 1) % 7)") == "0";
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void lines(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kClients * kLines); }

// All clients at once; true when every one succeeded.
template <typename Call>
bool AtOnce(Call call) {
    std::vector<std::future<bool>> running;
    for (int i = 0; i < kClients; ++i) running.push_back(std::async(std::launch::async, call, i));
    bool all = true;
    for (auto& r : running) all = r.get() && all;
    return all;
}

// The floor: 8 psql sessions at once, each running one bill's statements in
// one transaction.
void BM_PsqlConfirmStatements(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const int back = f.steps[kPsql] % 2;
        if (!AtOnce([&](int i) { return f.psql[i]->run(f.scripts[i][back]); })) state.SkipWithError("psql failed");
        ++f.steps[kPsql];
    }
    lines(state);
}

void BM_ConfirmOverHttp(benchmark::State& state) {
    Fixture& f = fixture();
    const httplib::Headers headers{{"Authorization", "Bearer oriel-demo"}};
    std::vector<std::unique_ptr<httplib::ClientImpl>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(f.host->client());
    for (auto _ : state) {
        const int back = f.steps[kHttp] % 2;
        const bool ok = AtOnce([&](int i) {
            auto r = clients[i]->Post(f.paths[i].c_str(), headers, f.httpBodies[i][back], "application/json");
            return r && r->status == 200 && hosttest::json::parse(r->body)["result"] == true;
        });
        if (!ok) state.SkipWithError("Confirm over HTTP failed");
        ++f.steps[kHttp];
    }
    lines(state);
}

void BM_ConfirmInProcess(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const int back = f.steps[kInProcess] % 2;
        const bool ok = AtOnce([&](int i) {
            BSTR error = nullptr;
            VARIANT_BOOL done = VARIANT_FALSE;
            const HRESULT hr = f.servers[i]->Confirm(&f.logs[i][back], &error, &done);
            SysFreeString(error);
            return hr == S_OK && done == VARIANT_TRUE;
        });
        if (!ok) state.SkipWithError("Confirm in-process failed");
        ++f.steps[kInProcess];
    }
    lines(state);
}

BENCHMARK(BM_PsqlConfirmStatements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ConfirmOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ConfirmInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);  // a psql that stopped is noticed by its missing answer
    Fixture& f = fixture();  // the bills, the host and the objects are made before any timing
    oriel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int side : {kHttp, kInProcess, kPsql})
        if (!f.stockAgrees(side)) std::printf("\nthe stock of side %d does not agree with its %d steps\n", side, f.steps[side]);
    reporter.printRatios("BM_PsqlConfirmStatements", "8 psql sessions running the same statements, 200 lines each");
    benchmark::Shutdown();
    return 0;
}
