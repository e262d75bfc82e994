// R_UpdateData saving 10 000 modified rows (one changed column each, as a
// client dataset's change packet) against the raw floor in the same run: on
// a libpq connection opened before the timing, the same 10 000 updates in
// one transaction, each row found by all its old values and guarded against
// matching more than one row, as the provider's statements do; the
// statements prepared once, the values bound, all sent in one pipeline.
// Each side has its own copy of the table so both change real rows every
// iteration. Prints the ratio to the floor at the end.
//   eval "$(scripts/devdb env)"; build/bench/rupdatedata_bench
#include <benchmark/benchmark.h>

#include "bench/support/libpq_floor.h"
#include "bench/support/ratios.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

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
    int round = 0;  // the prices R_UpdateData last saved
    std::unique_ptr<bench::RawConnection> raw;
    // The floor's rows as the server holds them (text), in id order, with
    // the prices its next round writes.
    std::vector<std::array<std::string, 8>> floorRows;
    std::vector<bool> floorNull;  // note is null
    std::vector<std::string> floorNext;
    int floorRound = 0;  // the prices the floor last saved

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
        for (const char* name : {"bench_upd", "bench_upd_floor"}) {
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

        raw = std::make_unique<bench::RawConnection>(db);
        // The provider's statements for this packet, one for rows whose note
        // is null (IS NULL there), one for the others.
        const std::string where = "id = $2 AND code = $3 AND name = $4 AND qty = $5 AND price = $6 AND "
                                  "created = $7 AND dept = $8 AND ";
        for (bool null : {false, true}) {
            const std::string found = where + (null ? "note IS NULL" : "note = $9");
            raw->prepare(null ? "update_null" : "update",
                         "UPDATE bench_upd_floor SET price = $1 WHERE " + found +
                             " AND (SELECT COUNT(*) FROM bench_upd_floor WHERE " + found + ") = 1");
        }
        PGresult* r = PQexec(raw->get(), "SELECT id, code, name, qty, price, created, dept, note "
                                         "FROM bench_upd_floor ORDER BY id");
        for (int i = 0; i < PQntuples(r); ++i) {
            std::array<std::string, 8> row;
            for (int j = 0; j < 8; ++j) row[j] = PQgetvalue(r, i, j);
            floorRows.push_back(std::move(row));
            floorNull.push_back(PQgetisnull(r, i, 7));
        }
        PQclear(r);
        if (floorRows.size() != kRows) throw std::runtime_error("the floor's table is not filled");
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

    void prepareNextFloorRound() {
        ++floorRound;
        floorNext.clear();
        char price[32];
        for (const auto& row : floorRows) {
            std::snprintf(price, sizeof price, "%.17g", priceOf(std::stoi(row[0]), floorRound));
            floorNext.emplace_back(price);
        }
    }

    // One round of the floor: every row's new price, found by its old values,
    // all statements sent in one pipeline (as the provider sends a packet's)
    // inside one transaction; every statement must touch its one row.
    bool floorRoundRuns() {
        PGconn* conn = raw->get();
        raw->exec("BEGIN");
        if (!PQenterPipelineMode(conn)) return false;
        for (std::size_t i = 0; i < floorRows.size(); ++i) {
            std::vector<const char*> values{floorNext[i].c_str()};
            for (const auto& value : floorRows[i]) values.push_back(value.c_str());
            if (floorNull[i]) values.pop_back();
            if (!PQsendQueryPrepared(conn, floorNull[i] ? "update_null" : "update", static_cast<int>(values.size()),
                                     values.data(), nullptr, nullptr, 0))
                return false;
        }
        PQpipelineSync(conn);
        bool all = true;
        for (std::size_t i = 0; i < floorRows.size(); ++i) {
            PGresult* r = PQgetResult(conn);
            all = all && PQresultStatus(r) == PGRES_COMMAND_OK && std::string_view(PQcmdTuples(r)) == "1";
            PQclear(r);
            while (PGresult* end = PQgetResult(conn)) PQclear(end);  // the statement's end marker
        }
        PQclear(PQgetResult(conn));  // the sync point
        PQexitPipelineMode(conn);
        raw->exec(all ? "COMMIT" : "ROLLBACK");
        if (all)
            for (std::size_t i = 0; i < floorRows.size(); ++i) floorRows[i][4] = floorNext[i];
        return all;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void rows(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kRows); }

// The floor: the same 10 000 updates in one transaction and one pipeline on
// the open connection.
void BM_LibpqUpdates(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.prepareNextFloorRound();
        state.ResumeTiming();
        if (!f.floorRoundRuns()) state.SkipWithError("a row of the floor was not found");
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

BENCHMARK(BM_LibpqUpdates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RUpdateData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture& f = fixture();  // the tables and the object are made before any timing
    oriel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Every round reached the tables.
    for (auto [table, last] : {std::pair{"bench_upd", f.round}, std::pair{"bench_upd_floor", f.floorRound}}) {
        if (last == 0) continue;
        const std::string stale = f.db.scalar("SELECT count(*) FROM " + std::string(table) +
                                              " WHERE price <> id * 0.5 + " + std::to_string(last) + " * 0.25");
        if (stale != "0") std::printf("\n%s rows of %s do not hold the last round's price\n", stale.c_str(), table);
    }
    reporter.printRatios("BM_LibpqUpdates", "libpq updating the same " + std::to_string(kRows) + " rows");
    benchmark::Shutdown();
    return 0;
}
