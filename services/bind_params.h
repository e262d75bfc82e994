// BindParams: a query's or stored procedure's parameter list from a client's
// parameter array. The array, indexed from 0, holds N at 0 and then four
// entries per parameter k = 1..N: name (4k-3), value (4k-2), data type code
// (4k-1) and direction code (4k). Parameters are appended in array order and
// bind to the statement's markers by position; names are carried, not matched.
#pragma once

#include "platform/automation/variant.h"
#include "platform/db/parameters.h"

namespace oriel {

// Entries whose direction is not 0..4 are skipped. Output and return-value
// parameters start with the integer 1 and do not read their value entry. A
// malformed array (not an array, too short, a count or direction that is not
// a number, an unknown data type code) raises the platform's conversion or
// range error and leaves `target` with the parameters appended so far.
void BindParams(const VARIANT& params, db::Parameters& target);

}  // namespace oriel
