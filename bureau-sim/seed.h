// The bureau's starting state. It agrees with the demo database: the demo
// stays' registrations (ZY5001 SB0001, ZY5003 SB0003, ZY5004 SB0004,
// ZY5012 SB0012) are active, the demo patients' SI numbers are insured, and
// the catalogues hold the demo tables' codes besides thousands of generated
// ones. db/schema/91_bureau_catalogues.sql makes the same generated codes
// with the same rule (CatalogueCode); keep the two together.
#pragma once

#include <string>
#include <vector>

#include "bureau-sim/sqlite_db.h"

namespace oriel::bureau {

// Generated rows per catalogue (1 drugs, 2 treatment items, 3 facilities).
constexpr int kGeneratedRows[4] = {0, 3000, 2000, 1000};
// Fields per record of each catalogue, the bureau code first.
constexpr int kCatalogueFields[4] = {0, 8, 4, 3};

// Code of generated row i (1-based) of a catalogue: YP000001, ZL000001, FS000001.
std::string CatalogueCode(int catalogue, int i);

struct CatalogueRow {
    std::vector<std::string> fields;  // UTF-8, fields[0] the code
    std::string changed;              // yyyy-mm-dd
};
// Every seeded row of a catalogue: the demo codes, then the generated rows.
std::vector<CatalogueRow> SeedCatalogue(int catalogue);

// Writes the seed into empty tables (inside the caller's transaction).
void WriteSeed(Database& db);

}  // namespace oriel::bureau
