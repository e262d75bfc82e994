// Data packets of 100 000 rows x 12 columns against the raw floor: the same
// query run with plain libpq on a connection opened before the timing, every
// value of every row read once, in the same run. The query-to-packet
// benchmarks do that data work and more; encoding and decoding alone are
// shown against the same floor for scale. Prints the ratios at the end.
//   eval "$(scripts/devdb env)"; build/bench/packet_bench
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/packet/codec.h"
#include "platform/packet/provider.h"
#include "support/test_database.h"

#include <benchmark/benchmark.h>

#include "bench/support/bench_rows.h"
#include "bench/support/libpq_floor.h"
#include "bench/support/ratios.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace oriel;

constexpr int kRows = bench::kBenchRows;
constexpr const char* kSelect = bench::kBenchRowsSelect;

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<db::Connection> connection;
    std::unique_ptr<bench::RawConnection> raw;
    std::string xml;
    packet::Packet packet;

    Fixture() {
        bench::CreateBenchRows(db);
        connection = std::make_unique<db::Connection>(db.connectionString());
        connection->open();
        raw = std::make_unique<bench::RawConnection>(db);
        packet = makePacket();
        xml = packet::encodeXml(packet);
    }

    packet::Packet makePacket() {
        db::Query q(*connection, "qryTmp");
        q.setSql(kSelect);
        packet::Provider dsp("dspTmp");
        dsp.setDataSet(&q);
        return dsp.getRecords();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void rows(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kRows); }

// The floor: the same query on the open connection, every value read.
void BM_RawLibpqFetch(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.raw->fetchEveryValue(kSelect));
    rows(state);
}

void BM_ProviderPacket(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.makePacket());
    rows(state);
}

void BM_EncodeXml(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(packet::encodeXml(f.packet));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.xml.size()));
    rows(state);
}

// What a client waits for: the query run, the packet made and written.
void BM_QueryToXml(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(packet::encodeXml(f.makePacket()));
    rows(state);
}

// The same, the provider writing the XML straight from the rows.
void BM_QueryToXmlDirect(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        db::Query q(*f.connection, "qryTmp");
        q.setSql(kSelect);
        packet::Provider dsp("dspTmp");
        dsp.setDataSet(&q);
        benchmark::DoNotOptimize(dsp.getRecordsXml());
    }
    rows(state);
}

void BM_DecodeXml(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(packet::decodeXml(f.xml));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.xml.size()));
    rows(state);
}

BENCHMARK(BM_RawLibpqFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProviderPacket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryToXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryToXmlDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeXml)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();  // the table is made before any timing
    oriel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.printRatios("BM_RawLibpqFetch",
                             "the raw libpq fetch of the same " + std::to_string(kRows) + " rows x 12 columns"))
        std::printf("XML packet size: %.1f MB\n", static_cast<double>(fixture().xml.size()) / 1e6);
    benchmark::Shutdown();
    return 0;
}
