// Moving quantities in the departments' stock (DEPSTOCK, one row per
// department and material) for the confirmation of a transfer bill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oriel {

namespace db {
class Query;
}

struct StockMove {
    std::int32_t depId = 0;
    std::int32_t matId = 0;
    double qty = 0;     // signed; added to the stock, or taken from it (`take`)
    bool take = false;  // "QTY = QTY - :QTY" instead of "QTY = QTY + :QTY"
    // A department without a row for the material gets one holding the
    // signed quantity (with the line's unit and price and the bill's
    // material kind); else its stock is left alone.
    bool create = true;
    std::string unit;
    double price = 0;
};

// Runs the moves on `query`, inside the caller's transaction, in the order of
// department and material (moves of one row keep their order), so that
// confirmations that share rows lock them in the same order and cannot wait
// for each other in a circle. Each move changes the stored quantity in one
// statement. A row created at the same moment by another transaction is not
// doubled: its key refuses this one's insert, and the quantity is added to it.
void MoveStock(db::Query& query, std::vector<StockMove> moves, std::int32_t matKdId);

}  // namespace oriel
