#include "ward/transfer_stock.h"

#include <algorithm>
#include <tuple>

#include "platform/automation/errors.h"
#include "platform/db/errors.h"
#include "platform/db/query.h"
#include "server/module/statement_steps.h"

namespace oriel {
namespace {

// clang-format off
constexpr const char* kAdd = " UPDATE DEPSTOCK SET QTY = QTY + :QTY WHERE MATID = :MATID AND DEPID = :DEPID ";
constexpr const char* kTake = " UPDATE DEPSTOCK SET QTY = QTY - :QTY WHERE MATID = :MATID AND DEPID = :DEPID ";
constexpr const char* kCreate = " insert into DEPSTOCK (DEPID,MATID,UNIT,PRICE,MATKDID,QTY) VALUES(:DEPID,:MATID,:UNIT,:PRICE,:MATKDID,:QTY) ";
// clang-format on
constexpr const char* kDuplicateKey = "23505";

// Whether the department holds a row of the material that took the move.
bool Change(db::Query& query, const StockMove& move) {
    SetStatement(query, move.take ? kTake : kAdd);
    query.paramByName("QTY").setValue(Value(move.qty));
    query.paramByName("MATID").setValue(Value(move.matId));
    query.paramByName("DEPID").setValue(Value(move.depId));
    return query.execSql() > 0;
}

// Whether the row was created; false when another transaction created it
// first (the key refused this one).
bool Create(db::Query& query, const StockMove& move, std::int32_t matKdId) {
    SetStatement(query, kCreate);
    query.paramByName("DEPID").setValue(Value(move.depId));
    query.paramByName("MATID").setValue(Value(move.matId));
    query.paramByName("UNIT").setValue(Value(move.unit));
    query.paramByName("PRICE").setValue(Value(move.price));
    query.paramByName("MATKDID").setValue(Value(matKdId));
    query.paramByName("QTY").setValue(Value(move.take ? -move.qty : move.qty));
    try {
        query.execSql();
        return true;
    } catch (const db::DatabaseError& e) {
        if (e.sqlState() != kDuplicateKey) throw;
        return false;
    }
}

}  // namespace

void MoveStock(db::Query& query, std::vector<StockMove> moves, std::int32_t matKdId) {
    std::stable_sort(moves.begin(), moves.end(), [](const StockMove& a, const StockMove& b) {
        return std::tie(a.depId, a.matId) < std::tie(b.depId, b.matId);
    });
    for (const StockMove& move : moves) {
        if (Change(query, move) || !move.create) continue;
        if (Create(query, move, matKdId)) continue;
        // Created meanwhile by another confirmation, now committed: add to it.
        if (!Change(query, move))
            throw Error("DEPSTOCK: no row for department " + std::to_string(move.depId) + " and material " +
                        std::to_string(move.matId));
    }
}

}  // namespace oriel
