// MsgSend to one recipient as remote clients send it: the real orielhost on
// loopback, each client with its own PublicServer object and its own
// kept-alive HTTP connection, 1, 8 and 32 clients at once. The floor is
// pgbench running the same INSERT with nextval, as prepared statements, at
// the same number of clients, on the same database in the same run. Every
// repetition times the same number of messages on both sides; at the end
// the program prints the median times and their ratios.
//   eval "$(scripts/devdb env)"; build/bench/msgsend_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace {

using namespace oriel;

constexpr int kMessages = 640;  // per repetition, at every number of clients
constexpr int kRepetitions = 5;
constexpr const char* kSubject = "会诊邀请";
constexpr const char* kDetail = "请于今日14:00到内科一病区会诊。";

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<test::ServerLibrary> library;
    hosttest::Workspace workspace;
    std::unique_ptr<hosttest::HostProcess> host;
    std::string script;                // pgbench's transaction
    long expectedRows = 0;
    std::vector<std::string> failures;  // reported at the end

    Fixture() {
        library = std::make_unique<test::ServerLibrary>(db.dataSource());
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library->folder() + "/OrielPublic.so", false);
        unsetenv("ORIEL_REGISTRY");
        if (registered.hr != S_OK) throw std::runtime_error("registration failed: " + registered.message);
        // A worker for every kept-alive connection, room for every object.
        host = std::make_unique<hosttest::HostProcess>(
            workspace, std::vector<std::string>{"--listen", "127.0.0.1:0", "--threads", "40", "--max-objects", "64",
                                                "--idle-timeout", "0"});

        script = workspace.path("insert.sql");
        std::ofstream(script) << "INSERT INTO MESSAGES (ID,SENDER,SENDTM,TODEP,TOSTF,READTM,EXETM,MSGKD,SUBJECT,DETAIL) "
                                 "VALUES (nextval('seq_messages'),2,LOCALTIMESTAMP,101,0,NULL,NULL,1,'"
                              << kSubject << "','" << kDetail << "');\n";
        expectedRows = std::stol(db.scalar("SELECT count(*) FROM messages"));

        // Once, outside the timing: a call goes through and writes its row.
        const std::string object = host->create("OrielPublic.PublicServer");
        auto reply = host->invoke(object, "MsgSend", {2, "101;", "", 1, kSubject, kDetail, ""});
        if (reply.status != 200 || reply.body["hresult"] != 0 || reply.body["args"][6] != "")
            throw std::runtime_error("MsgSend over HTTP failed: " + reply.text);
        host->release(object);
        ++expectedRows;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The floor: pgbench, `clients` connections, kMessages inserts in all; the
// time is the messages over pgbench's rate without its connection time.
void BM_Pgbench(benchmark::State& state) {
    Fixture& f = fixture();
    const int clients = static_cast<int>(state.range(0));
    const std::string command = "PGPASSWORD=qx pgbench -n -M prepared -h 127.0.0.1 -p " + test::clusterPort() +
                                " -U oriel -c " + std::to_string(clients) + " -j " + std::to_string(clients) +
                                " -t " + std::to_string(kMessages / clients) + " -f " + f.script + " " + f.db.name() +
                                " 2>&1";
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
        std::string text;
        char buffer[512];
        while (out && std::fgets(buffer, sizeof buffer, out.get())) text += buffer;
        const auto at = text.find("tps = ");
        const double tps = at == std::string::npos ? 0 : std::atof(text.c_str() + at + 6);
        if (tps <= 0) {
            f.failures.push_back("pgbench: " + text);
            state.SetIterationTime(1);
            continue;
        }
        state.SetIterationTime(kMessages / tps);
        f.expectedRows += kMessages;
    }
}

// `clients` threads, each with its own object and kept-alive connection,
// sending kMessages / clients messages each. The objects are made, and the
// connections opened one after the other by a first call, outside the
// timing; the objects are released at the end, so that their database
// sessions are gone while pgbench runs.
void BM_MsgSendOverHttp(benchmark::State& state) {
    Fixture& f = fixture();
    const int clients = static_cast<int>(state.range(0));
    const std::string body = hosttest::json{{"method", "MsgSend"}, {"args", {2, "101;", "", 1, kSubject, kDetail, ""}}}
                                 .dump();
    const httplib::Headers headers{{"Authorization", "Bearer oriel-demo"}};
    std::vector<std::string> objects;
    std::vector<std::unique_ptr<httplib::ClientImpl>> connections;
    // The first failed reply of each client: status and body, or the
    // client's error.
    std::vector<std::string> failures(clients);
    auto call = [&](int i) {
        const std::string path = "/v1/objects/" + objects[i] + "/invoke";
        auto r = connections[i]->Post(path.c_str(), headers, body, "application/json");
        if (r && r->status == 200 && r->body.find("\"hresult\":0") != std::string::npos) return;
        if (failures[i].empty())
            failures[i] = r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error());
    };
    for (int i = 0; i < clients; ++i) {
        objects.push_back(f.host->create("OrielPublic.PublicServer"));
        connections.push_back(f.host->client());
        connections.back()->set_keep_alive(true);
        connections.back()->set_tcp_nodelay(true);
        call(i);
        ++f.expectedRows;
    }
    for (auto _ : state) {
        std::vector<std::thread> threads;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                for (int k = 0; k < kMessages / clients; ++k) call(i);
            });
        for (auto& t : threads) t.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        f.expectedRows += kMessages;
    }
    connections.clear();
    for (const std::string& object : objects) f.host->release(object);
    // Reported at the end (an error inside a repetition upsets the
    // library's statistics).
    for (const std::string& failure : failures)
        if (!failure.empty()) f.failures.push_back(failure);
}

// The same calls in this process on one object, without the host: the
// server's share of a call.
void BM_MsgSendInProcess(benchmark::State& state) {
    Fixture& f = fixture();
    test::Ref<IPublicServer> server{f.library->create()};
    Bstr deps("101;"), stfs(""), subject(kSubject), detail(kDetail);
    for (auto _ : state) {
        int failures = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kMessages; ++k) {
            BSTR error = nullptr;
            if (server->MsgSend(2, deps.get(), stfs.get(), 1, subject.get(), detail.get(), &error) != S_OK || error)
                ++failures;
            SysFreeString(error);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        f.expectedRows += kMessages;
        if (failures) f.failures.push_back(std::to_string(failures) + " in-process MsgSend calls");
    }
}

// Every repetition's time by benchmark name; medians and ratios at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                seconds[run.run_name.function_name + "/" + run.run_name.args].push_back(
                    run.real_accumulated_time / static_cast<double>(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }

    double median(const std::string& name) const {
        auto found = seconds.find(name);
        if (found == seconds.end() || found->second.empty()) return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

// The floor and the host side by side at each number of clients.
void options(benchmark::internal::Benchmark* b) {
    b->ArgName("clients")->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Pgbench)->Apply(options)->Arg(1);
BENCHMARK(BM_MsgSendOverHttp)->Apply(options)->Arg(1);
BENCHMARK(BM_MsgSendInProcess)->Apply(options)->Arg(1);
BENCHMARK(BM_Pgbench)->Apply(options)->Arg(8);
BENCHMARK(BM_MsgSendOverHttp)->Apply(options)->Arg(8);
BENCHMARK(BM_Pgbench)->Apply(options)->Arg(32);
BENCHMARK(BM_MsgSendOverHttp)->Apply(options)->Arg(32);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture& f = fixture();  // the host and its objects are made before any timing
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nMedian of %d repetitions, %d messages each (one recipient per message):\n", kRepetitions, kMessages);
    std::printf("  %-8s %14s %14s %14s %8s\n", "clients", "pgbench ms", "MsgSend ms", "MsgSend/s", "ratio");
    for (int clients : {1, 8, 32}) {
        const std::string suffix = "/clients:" + std::to_string(clients);
        const double floor = reporter.median("BM_Pgbench" + suffix);
        const double host = reporter.median("BM_MsgSendOverHttp" + suffix);
        if (floor <= 0 || host <= 0) continue;
        std::printf("  %-8d %14.1f %14.1f %14.0f %7.2fx\n", clients, floor * 1e3, host * 1e3, kMessages / host,
                    host / floor);
    }
    const double floor = reporter.median("BM_Pgbench/clients:1");
    const double inProcess = reporter.median("BM_MsgSendInProcess/clients:1");
    if (floor > 0 && inProcess > 0)
        std::printf("  in-process, 1 client: %.1f ms, %.0f MsgSend/s, %.2fx pgbench\n", inProcess * 1e3,
                    kMessages / inProcess, inProcess / floor);
    const long rows = std::stol(f.db.scalar("SELECT count(*) FROM messages"));
    std::printf("Rows in MESSAGES: %ld (expected %ld)\n", rows, f.expectedRows);
    for (const std::string& failure : f.failures) std::printf("Failed: %s\n", failure.c_str());
    benchmark::Shutdown();
    return rows == f.expectedRows && f.failures.empty() ? 0 : 1;
}
