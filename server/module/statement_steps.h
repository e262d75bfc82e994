// Steps every method repeats on its components: a scratch query given a new
// statement, and a transaction ended by a failure.
#pragma once

#include <string_view>

#include "platform/db/connection.h"
#include "platform/db/query.h"

namespace oriel {

// Closes the query and gives it `text` as its only line; every parameter of
// the new text starts null.
inline void SetStatement(db::Query& query, std::string_view text) {
    query.close();
    query.sql().clear();
    query.sql().add(text);
}

// Rolls back the connection's open transaction, if any. The failure being
// handled is what the caller hears about; a rollback that fails as well (the
// session is gone, and the server has rolled back) has nothing to add.
inline void RollbackIfOpen(db::Connection& connection) noexcept {
    try {
        if (connection.inTransaction()) connection.rollbackTrans();
    } catch (...) {
    }
}

}  // namespace oriel
