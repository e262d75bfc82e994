// Data packets of 100 000 rows x 12 columns against the raw floor: the same
// rows fetched with plain libpq in the same run. Prints the ratios at the end.
//   eval "$(scripts/devdb env)"; build/bench/packet_bench
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/packet/codec.h"
#include "platform/packet/provider.h"
#include "support/test_database.h"

#include <benchmark/benchmark.h>

#include "bench/support/ratios.h"
#include <libpq-fe.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace oriel;

constexpr int kRows = 100'000;
constexpr const char* kSelect = "SELECT * FROM bench_rows ORDER BY id";

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<db::Connection> connection;
    PGconn* raw = nullptr;
    std::string xml;
    packet::Packet packet;

    Fixture() {
        db.exec(R"(
            CREATE TABLE bench_rows (id integer PRIMARY KEY, code varchar(10), name varchar(40), qty numeric(10,2),
                price float8, amount numeric(12,4), created timestamp, flag boolean, dept integer,
                note varchar(100), big bigint, cname varchar(20));
            INSERT INTO bench_rows
            SELECT i, 'C' || i, 'Name of row ' || i, (i % 1000) / 4.0, i * 0.37, i / 7.0,
                   timestamp '2024-01-01' + i * interval '37 seconds', i % 3 = 0, i % 50,
                   CASE WHEN i % 5 = 0 THEN NULL ELSE 'note <' || i || '> & "quoted"' END, i * 1000003::bigint,
                   '病人' || (i % 97)
            FROM generate_series(1, 100000) AS i;
            ANALYZE bench_rows;
        )");
        connection = std::make_unique<db::Connection>(db.connectionString());
        connection->open();
        const std::string info = "host=127.0.0.1 port=" + test::clusterPort() + " dbname=" + db.name() +
                                 " user=oriel password=qx";
        raw = PQconnectdb(info.c_str());
        if (PQstatus(raw) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(raw));
        packet = makePacket();
        xml = packet::encodeXml(packet);
    }
    ~Fixture() { PQfinish(raw); }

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

// The floor: libpq fetches the rows as text and every value is touched once.
void BM_RawLibpqFetch(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        PGresult* r = PQexec(f.raw, kSelect);
        std::size_t bytes = 0;
        const int n = PQntuples(r), m = PQnfields(r);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j) bytes += static_cast<std::size_t>(PQgetlength(r, i, j));
        benchmark::DoNotOptimize(bytes);
        PQclear(r);
    }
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
