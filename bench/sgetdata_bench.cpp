// sGetData of 100 000 rows as a remote client gets them: the real orielhost
// on loopback serving a PublicServer object over HTTP, and the same call
// in-process, against the raw floor in the same run: libpq running the same
// query on a connection opened before the timing and reading every value of
// every row. The in-process ratio is the server's own cost; the HTTP one adds
// the host and the JSON reply. Prints the ratios to the floor at the end.
//   eval "$(scripts/devdb env)"; build/bench/sgetdata_bench
#include <benchmark/benchmark.h>

#include "bench/support/bench_rows.h"
#include "bench/support/libpq_floor.h"
#include "bench/support/ratios.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace {

using namespace oriel;

constexpr int kRows = bench::kBenchRows;
constexpr const char* kSelect = bench::kBenchRowsSelect;

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<test::ServerLibrary> library;
    hosttest::Workspace workspace;
    std::unique_ptr<hosttest::HostProcess> host;
    std::string invokePath;
    std::string invokeBody;
    test::Ref<IPublicServer> server;
    std::unique_ptr<bench::RawConnection> raw;
    std::size_t replyBytes = 0;

    Fixture() {
        bench::CreateBenchRows(db);
        library = std::make_unique<test::ServerLibrary>(db.dataSource());
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library->folder() + "/OrielPublic.so", false);
        unsetenv("ORIEL_REGISTRY");
        if (registered.hr != S_OK) throw std::runtime_error("registration failed: " + registered.message);
        host = std::make_unique<hosttest::HostProcess>(workspace, std::vector<std::string>{"--listen", "127.0.0.1:0"});
        invokePath = "/v1/objects/" + host->create("OrielPublic.PublicServer") + "/invoke";
        invokeBody = hosttest::json{{"method", "sGetData"}, {"args", {kSelect, nullptr, ""}}}.dump();
        server.p = library->create();
        raw = std::make_unique<bench::RawConnection>(db);

        // Once, outside the timing: the remote call answers every row.
        auto reply = host->post(invokePath, hosttest::json::parse(invokeBody));
        if (reply.status != 200 || reply.body["hresult"] != 0 || reply.body["args"][2] != "")
            throw std::runtime_error("sGetData over HTTP failed: " + reply.text.substr(0, 500));
        replyBytes = reply.text.size();
        const std::string xml = reply.body["args"][1]["$packet"].get<std::string>();
        std::size_t rows = 0;
        for (std::size_t at = xml.find("<ROW "); at != std::string::npos; at = xml.find("<ROW ", at + 1)) ++rows;
        if (rows != kRows) throw std::runtime_error("sGetData over HTTP returned " + std::to_string(rows) + " rows");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void rows(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kRows); }

// The floor: the same query on the open connection, every value read.
void BM_LibpqFetch(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.raw->fetchEveryValue(kSelect));
    rows(state);
}

// A remote client's call: request, the server's query and packet, the JSON
// reply read whole (not parsed).
void BM_SGetDataOverHttp(benchmark::State& state) {
    Fixture& f = fixture();
    auto client = f.host->client();
    const httplib::Headers headers{{"Authorization", "Bearer oriel-demo"}};
    for (auto _ : state) {
        auto r = client->Post(f.invokePath.c_str(), headers, f.invokeBody, "application/json");
        if (!r || r->status != 200) state.SkipWithError("HTTP call failed");
        else benchmark::DoNotOptimize(r->body.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.replyBytes));
    rows(state);
}

void BM_SGetDataInProcess(benchmark::State& state) {
    Fixture& f = fixture();
    Bstr sql(kSelect);
    for (auto _ : state) {
        Variant data;
        BSTR error = nullptr;
        if (f.server->sGetData(sql.get(), &data, &error) != S_OK || error) state.SkipWithError("sGetData failed");
        SysFreeString(error);
        benchmark::DoNotOptimize(data.vt);
    }
    rows(state);
}

BENCHMARK(BM_LibpqFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SGetDataOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SGetDataInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();  // the table, the host and the object are made before any timing
    oriel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.printRatios("BM_LibpqFetch", "libpq fetching the same " + std::to_string(kRows) + " rows"))
        std::printf("HTTP reply size: %.1f MB\n", static_cast<double>(fixture().replyBytes) / 1e6);
    benchmark::Shutdown();
    return 0;
}
