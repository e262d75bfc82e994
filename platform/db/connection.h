// The object's database connection (`adoc`): one PostgreSQL session through
// libpq that behaves as the Oracle session the business code was written for.
//
// Session: on connect the session gets search_path "public, oracle,
// pg_catalog" (orafce's NVL, DECODE, TO_DATE, DUAL), client_encoding UTF8 and
// DateStyle ISO, all in the startup packet (no extra round trip).
//
// Transactions: one level. Outside an explicit transaction every statement
// commits by itself. Inside one, every statement runs between a savepoint and
// its release, so a failing statement undoes only itself and the transaction
// stays usable (Oracle's statement-level rollback). BEGIN, the savepoint and
// the statement travel in one pipelined round trip; the release of the
// previous statement's savepoint rides along with the next statement.
//
// Lost connections: connected() notices a session the server has closed (the
// farewell message waits on the socket) and answers false, so "make sure of
// the connection" reconnects. A statement outside a transaction reconnects by
// itself. A connection lost inside a transaction leaves the transaction
// broken: inTransaction() stays true, statements and commitTrans() fail with
// the loss's message, rollbackTrans() ends it quietly (the server has already
// rolled it back).
//
// Batches: inside a transaction, statements that do not depend on each
// other's results can go in one pipelined round trip (runBatch) under one
// savepoint instead of one each: all of them take effect, or, when one
// fails, none does and the transaction goes on as before the batch.
//
// Keep connection: true by default. When false, the session is closed as soon
// as no dataset is open and no transaction is running; the next statement
// connects again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/binding.h"
#include "platform/db/errors.h"
#include "platform/db/routine.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace oriel::db {

class Dataset;
class StoredProc;

// One statement of a batch: the text as sent ($n placeholders) and its
// parameters in order (Query::batchStatement makes one).
struct BatchStatement {
    std::string text;
    std::vector<BoundParam> params;
};

// Owning handle of a libpq result.
struct PgResultDeleter {
    void operator()(PGresult* r) const;
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

class Connection {
public:
    Connection();
    explicit Connection(std::string connectionString);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Kept exactly as given; parsed when connecting.
    const std::string& connectionString() const { return connectionString_; }
    void setConnectionString(std::string text);

    // Connects (nothing when already connected). DatabaseError with libpq's or
    // the server's message; "Provider cannot be found. It may not be properly
    // installed." for a provider that is not an Oracle one.
    void open();
    // Closes the session; an open transaction is rolled back by the server.
    void close();
    bool connected();

    bool keepConnection() const { return keepConnection_; }
    void setKeepConnection(bool keep);

    // DatabaseError "Connection is already in a transaction" /
    // "Connection is not in a transaction".
    void beginTrans();
    void commitTrans();
    void rollbackTrans();
    bool inTransaction() const { return tx_ != Tx::None; }

    // Runs the statements in order in one pipelined round trip, inside the
    // open transaction (DatabaseError "Connection is not in a transaction"
    // without one), under a savepoint of their own and without one per
    // statement. True with the rows each affected; false when one failed:
    // then none of them has any effect (rolled back to the savepoint). A
    // caller that does not accept the counts calls undoBatch().
    bool runBatch(const std::vector<BatchStatement>& statements, std::vector<std::int64_t>& rowsAffected);
    // Undoes the last successful runBatch (nothing ran on the connection
    // since): its statements have no effect.
    void undoBatch();

    // Runs statements without parameters and without Oracle translation (SET,
    // DDL, several statements separated by ";"); returns the rows affected by
    // the last one. For tools and tests; business code uses Query.
    std::int64_t executeDirect(std::string_view sql);

    // Backend process id of the session (0 when closed), and the libpq handle
    // for benchmarks and tools (nullptr when closed).
    int backendPid() const;
    PGconn* handle() const { return conn_; }

private:
    friend class Dataset;
    friend class Query;
    friend class StoredProc;
    enum class Tx { None, Pending, Active, Broken };

    // Runs one statement with positional parameters, inside the savepoint
    // protocol when a transaction is open; runs it again with looser
    // parameter types when the server cannot type a parameter (parameters.h).
    PgResultPtr run(const std::string& sql, std::vector<BoundParam>& params);
    PgResultPtr runOnce(const std::string& sql, const std::vector<BoundParam>& params);
    PgResultPtr runPipelined(const std::string& sql, const std::vector<BoundParam>& params);
    void prepareForStatement();
    [[noreturn]] void fail(PGresult* result);
    void connectionLost(const std::string& message);
    void releaseIfIdle() noexcept;
    void rollbackToSavepoint();
    // Signatures of the routines of that name ("name" or "schema.name"),
    // looked up once per session.
    const std::vector<RoutineSignature>& routines(const std::string& name);
    void attach(Dataset* dataset) { datasets_.push_back(dataset); }
    void detach(Dataset* dataset);

    std::string connectionString_;
    PGconn* conn_ = nullptr;
    bool keepConnection_ = true;
    Tx tx_ = Tx::None;
    bool savepointHeld_ = false;  // a released-on-next-statement savepoint exists
    std::string lostMessage_;
    std::string farewell_;  // FATAL notice received while idle
    std::map<std::string, std::vector<RoutineSignature>> routines_;
    // Statements prepared by batches in this session: text and parameter
    // types -> name.
    static constexpr std::size_t kMaxPreparedStatements = 64;
    std::map<std::string, std::string> preparedStatements_;
    std::uint64_t preparedSerial_ = 0;
    // Told when the connection goes away; the open ones keep it when
    // keepConnection is off.
    std::vector<Dataset*> datasets_;
};

}  // namespace oriel::db
