// A stored procedure component (`stpPub`, `spUpdPatCost`, ...). The routines
// of the schema are PostgreSQL functions or procedures; the call is built
// from the routine's signature, looked up once per connection in pg_proc
// (name compared without regard to case, "SCHEMA.NAME" allowed):
//
//   function:   SELECT * FROM name(CAST($1 AS t1), ...)   its IN and INOUT
//               arguments; the result row holds the OUT/INOUT arguments, or
//               the return value; a set-returning function gives rows
//   void function: SELECT name(...), no rows
//   procedure:  CALL name(CAST($1 AS t1), ..., NULL::tk, ...)   every
//               argument, NULL for OUT ones; the result row holds the OUT and
//               INOUT arguments
//
// Parameters bind by position: the k-th parameter of the list that is not a
// return value is the routine's k-th argument (Oracle's order). Trailing
// arguments with defaults may be left out. After the call, each OUT/INOUT
// argument is read back into the parameter of the same name (letters compared
// without regard to case), or else into the parameter at its position, when
// that parameter's direction is pdOutput or pdInputOutput; a function's
// return value goes to the pdReturnValue parameter. Values read back follow
// the parameter's declared type (ftInteger gives an integer, ftString text).
// Decimal values are delivered as doubles (floats is on by default).
// A routine that is not found is called as SELECT * FROM name($1, ...), so the
// server reports it in its own words.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/dataset.h"

namespace oriel::db {

class StoredProc : public Dataset {
public:
    explicit StoredProc(Connection& connection, std::string name = "StoredProc");

    // Seconds a call may run before the server cancels it ("canceling
    // statement due to statement timeout"); 0: no limit. It holds for the
    // call only: the session's statement_timeout is set just before the call
    // and reset right after, whether the call succeeded or not.
    int commandTimeout = 0;

    const std::string& procedureName() const { return procedureName_; }
    // Closes the component; the parameter list is kept.
    void setProcedureName(std::string name);

    // Runs the routine and keeps its rows. Only a set-returning function
    // (RETURNS TABLE / SETOF) has rows; for any other routine the call runs,
    // its outputs are read back, and then DatabaseError "<name>: CommandText
    // does not return a result set" is raised, as the platform does.
    void open();
    // Runs the routine without rows.
    void execProc();

private:
    PgResultPtr call();
    PgResultPtr executeWithTimeout(Connection& connection, const std::string& sql, std::vector<BoundParam>& binds);
    void readOutputs(const PGresult* result);

    std::string procedureName_;
    RoutineSignature signature_;  // of the last call
    bool known_ = false;
};

}  // namespace oriel::db
