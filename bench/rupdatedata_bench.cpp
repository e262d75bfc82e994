// R_UpdateData saving 10 000 modified rows (one changed column each, as a
// client dataset's change packet) against psql running the equivalent
// UPDATE statements by key in one transaction, in the same run. Each side
// has its own copy of the table so both change real rows every iteration.
// Prints the ratio to psql at the end.
//   eval "$(scripts/devdb env)"; build/bench/rupdatedata_bench
#include <benchmark/benchmark.h>

#include "bench/support/ratios.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace {

using namespace oriel;

constexpr int kRows = 10'000;
constexpr const char* kSelect = "SELECT * FROM BENCH_UPD ORDER BY ID";

double priceOf(int id, int round) { return id * 0.5 + round * 0.25; }

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<test::ServerLibrary> library;
    test::Ref<IPublicServer> server;
    Variant noParams{std::vector<Variant>{Variant(std::int32_t{0})}};
    packet::ClientDataSet rows{"rows"};
    int round = 0;       // the prices R_UpdateData last saved
    int psqlRound = 0;   // the prices psql last saved
    std::string script;  // the psql input file
    std::string psql;

    Fixture() {
        const std::string table = R"(
            (id integer PRIMARY KEY, code varchar(10), name varchar(40), qty float8, price float8,
             created timestamp(0), dept integer, note varchar(60));
            INSERT INTO %T
            SELECT i, 'C' || i, 'Name of row ' || i, (i % 1000) / 4.0, i * 0.5,
                   timestamp '2024-01-01' + i * interval '37 seconds', i % 50,
                   CASE WHEN i % 5 = 0 THEN NULL ELSE 'note ' || i END
            FROM generate_series(1, 10000) AS i;
            ANALYZE %T;
        )";
        for (const char* name : {"bench_upd", "bench_upd_psql"}) {
            std::string sql = "CREATE TABLE " + std::string(name) + table;
            for (auto at = sql.find("%T"); at != std::string::npos; at = sql.find("%T")) sql.replace(at, 2, name);
            db.exec(sql);
        }
        library = std::make_unique<test::ServerLibrary>(db.dataSource());
        server.p = library->create();
        Variant result;
        Bstr sql(kSelect);
        if (server->R_GetData(sql.get(), noParams, 1, result.out()) != S_OK || result.type() == VT_BSTR)
            throw std::runtime_error("R_GetData failed");
        rows.load(packet::fromBytes(result.toBytes()));
        char dir[] = "/tmp/rupdatedata-bench-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        script = std::string(dir) + "/updates.sql";
        psql = "PGPASSWORD=qx psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + test::clusterPort() +
               " -U oriel -d " + db.name() + " -f " + script + " >/dev/null";
    }
    ~Fixture() {
        std::remove(script.c_str());
        rmdir(script.substr(0, script.rfind('/')).c_str());
    }

    // The change packet of the next round: every row's price changed.
    Variant nextChanges() {
        ++round;
        for (rows.first(); !rows.eof(); rows.next()) {
            rows.edit();
            rows.fieldByName("PRICE").setValue(Value(priceOf(rows.fieldByName("ID").asInteger(), round)));
            rows.post();
        }
        Variant delta(packet::toBytes(rows.delta()));
        rows.mergeChangeLog();
        return delta;
    }

    void writeNextScript() {
        ++psqlRound;
        std::ofstream out(script, std::ios::trunc);
        out << "BEGIN;\n";
        char line[128];
        for (int id = 1; id <= kRows; ++id) {
            std::snprintf(line, sizeof line, "UPDATE bench_upd_psql SET price = %.17g WHERE id = %d;\n",
                          priceOf(id, psqlRound), id);
            out << line;
        }
        out << "COMMIT;\n";
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void rows(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kRows); }

// The floor: psql starts and runs 10 000 UPDATE statements in one transaction.
void BM_PsqlUpdates(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.writeNextScript();
        state.ResumeTiming();
        if (std::system(f.psql.c_str()) != 0) state.SkipWithError("psql failed");
    }
    rows(state);
}

void BM_RUpdateData(benchmark::State& state) {
    Fixture& f = fixture();
    Bstr sql(kSelect);
    for (auto _ : state) {
        state.PauseTiming();
        Variant delta = f.nextChanges();
        state.ResumeTiming();
        Variant result;
        if (f.server->R_UpdateData(sql.get(), f.noParams, delta, result.out()) != S_OK || result.type() != VT_I4)
            state.SkipWithError(result.type() == VT_BSTR ? result.toText().c_str() : "R_UpdateData failed");
    }
    rows(state);
}

BENCHMARK(BM_PsqlUpdates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RUpdateData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture& f = fixture();  // the tables and the object are made before any timing
    oriel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Every round reached the table.
    if (f.round > 0) {
        const std::string stale = f.db.scalar("SELECT count(*) FROM bench_upd WHERE price <> id * 0.5 + " +
                                              std::to_string(f.round) + " * 0.25");
        if (stale != "0") std::printf("\n%s rows of bench_upd do not hold the last round's price\n", stale.c_str());
    }
    reporter.printRatios("BM_PsqlUpdates", "psql updating the same " + std::to_string(kRows) + " rows");
    benchmark::Shutdown();
    return 0;
}
