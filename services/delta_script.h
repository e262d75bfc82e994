// The delta script of UpdateDataSet: sections "UPD[...]", "INS[...]" and
// "DEL[...]" holding the statements (separated by ";") run for changed,
// inserted and deleted rows of a change packet.
//
// The script is scanned once, character by character. Outside brackets every
// character but "[" belongs to the keyword of the next section, compared
// trimmed and without regard to case, so only blanks and line breaks may
// stand beside it. Inside a known section "]" ends it and anything else is
// statement text: a "]" inside a quoted literal ends the section too. After
// an unknown keyword the rest of the script is ignored, later sections
// included. Sections may come in any order.
#pragma once

#include <string>
#include <string_view>

namespace oriel {

struct DeltaScript {
    std::string upd;  // changed rows
    std::string ins;  // inserted rows
    std::string del;  // deleted rows
};

// A keyword given twice has its texts joined in order, with a ";" between
// them so that the last statement of one and the first of the other stay two
// statements.
DeltaScript ParseDeltaScript(std::string_view script);

}  // namespace oriel
