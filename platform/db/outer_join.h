// Internal to the database layer: Oracle's (+) outer joins rewritten as ANSI
// joins (see oracle_dialect.h for the forms). In one SELECT whose FROM is a
// list of comma-separated tables and whose WHERE is an AND of conditions,
// every condition with (+) moves into the ON of the table carrying the (+).
// A statement it cannot rewrite safely is returned exactly as given, so the
// server reports the (+).
#pragma once

#include <string>

namespace oriel::db {

std::string rewriteOuterJoins(std::string text);

}  // namespace oriel::db
