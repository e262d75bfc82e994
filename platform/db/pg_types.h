// Internal: the OIDs of the built-in PostgreSQL types the layer reads and
// binds (fixed in pg_type.dat, the same on every server).
#pragma once

namespace oriel::db::pg {

constexpr unsigned kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
                   kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
                   kTimestamp = 1114, kTimestampTz = 1184, kTimeTz = 1266, kNumeric = 1700;

}  // namespace oriel::db::pg
