// unt_Global: the connection settings in the ini file beside the library,
// their scrambled text form, and RoundDecimal. Free functions, no state.
#pragma once

#include <string>

namespace oriel {

// Scrambled form of the bytes of `plain`; "" for "". "abc" -> "HJ678qrs".
std::string ScrambleText(const std::string& plain);
// Inverse of ScrambleText; "" for "" and for text that is not in the
// scrambled form (a truncated payload gives what there is).
std::string UnscrambleText(const std::string& scrambled);

// The ini file that `fileName` names: "Self.ini" is this library's own path
// with ".ini" as extension; any other name loses its last four characters,
// gets ".ini" as extension and is resolved as the profile functions resolve
// names.
std::string ConnectionSettingsPath(const std::string& fileName);

// " Provider=MSDAORA.1; Password=<p>; User ID=<u>; Data Source=<d>; Persist
// Security Info=True " from section "Connect Setting" (keys DataSource, User,
// Password, scrambled; defaults oriel9i, oriel, qx), values inserted raw.
std::string BuildConnectionString(const std::string& fileName);

// x rounded to one decimal: round-half-even of x * 10 + 0.00001, over 10.
double RoundDecimal(double x);

}  // namespace oriel
