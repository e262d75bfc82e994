// Failures of the database layer. what() is the message the caller shows: for
// an error raised by the server its primary message, exactly as PostgreSQL
// worded it (no "ERROR:" prefix, no SQL text); for a connection failure the
// message of libpq or the server; for the layer's own checks the platform's
// wording ("Parameter 'X' not found", "qryTmp: Field 'X' not found").
#pragma once

#include <string>

#include "platform/automation/errors.h"

namespace oriel::db {

class DatabaseError : public oriel::Error {
public:
    explicit DatabaseError(const std::string& message, std::string sqlState = {}, std::string detail = {})
        : oriel::Error(message), sqlState_(std::move(sqlState)), detail_(std::move(detail)) {}
    // Five-character SQLSTATE of a server error ("23505"), empty otherwise.
    const std::string& sqlState() const { return sqlState_; }
    // The server's DETAIL line, when it sent one.
    const std::string& detail() const { return detail_; }

private:
    std::string sqlState_;
    std::string detail_;
};

}  // namespace oriel::db
