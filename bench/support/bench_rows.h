// The table the reading benchmarks fetch (sgetdata_bench, packet_bench),
// written once: 100 000 rows x 12 columns of every kind a ward query returns
// (integers, strings with markup and Chinese text, decimals, doubles,
// timestamps, booleans, big integers, some nulls).
#pragma once

#include "support/test_database.h"

namespace oriel::bench {

inline constexpr int kBenchRows = 100'000;
inline constexpr int kBenchColumns = 12;
inline constexpr const char* kBenchRowsSelect = "SELECT * FROM BENCH_ROWS ORDER BY ID";

inline void CreateBenchRows(const test::TestDatabase& db) {
    db.exec(R"(
        CREATE TABLE bench_rows (id integer PRIMARY KEY, code varchar(10), name varchar(40), qty numeric(10,2),
            price float8, amount numeric(12,4), created timestamp(0), flag boolean, dept integer,
            note varchar(100), big bigint, cname varchar(20));
        INSERT INTO bench_rows
        SELECT i, 'C' || i, 'Name of row ' || i, (i % 1000) / 4.0, i * 0.37, i / 7.0,
               timestamp '2024-01-01' + i * interval '37 seconds', i % 3 = 0, i % 50,
               CASE WHEN i % 5 = 0 THEN NULL ELSE 'note <' || i || '> & "quoted"' END, i * 1000003::bigint,
               '病人' || (i % 97)
        FROM generate_series(1, 100000) AS i;
        ANALYZE bench_rows;
    )");
}

}  // namespace oriel::bench
