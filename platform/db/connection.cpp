#include "platform/db/connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "platform/db/binding.h"
#include "platform/db/connection_string.h"
#include "platform/db/dataset.h"

namespace oriel::db {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT oriel_stmt";
constexpr const char* kRelease = "RELEASE SAVEPOINT oriel_stmt";
constexpr const char* kRollbackTo = "ROLLBACK TO SAVEPOINT oriel_stmt";
constexpr const char* kBatchSavepoint = "SAVEPOINT oriel_batch";
constexpr const char* kBatchRollback = "ROLLBACK TO SAVEPOINT oriel_batch";

// Notices are dropped, except a FATAL one: the server's last word before it
// ends the session ("terminating connection due to administrator command").
void keepFarewell(void* arg, const PGresult* notice) {
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    if (severity && primary && std::string_view(severity) == "FATAL") *static_cast<std::string*>(arg) = primary;
}

// libpq's text without the severity prefix and the trailing newline; with
// firstLineOnly, the hint lines ("This probably means...") are dropped.
std::string cleanMessage(std::string_view text, bool firstLineOnly) {
    for (std::string_view prefix : {"FATAL:  ", "ERROR:  "})
        if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    if (firstLineOnly) text = text.substr(0, text.find('\n'));
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\t' || c == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? "connection to the database lost" : out;
}

bool succeeded(const PGresult* r) {
    if (!r) return false;
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string sqlStateOf(const PGresult* r) {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

}  // namespace

void PgResultDeleter::operator()(PGresult* r) const { PQclear(r); }

Connection::Connection() = default;

Connection::Connection(std::string connectionString) : connectionString_(std::move(connectionString)) {}

Connection::~Connection() {
    for (auto* d : datasets_) d->connection_ = nullptr;
    if (conn_) PQfinish(conn_);
}

void Connection::detach(Dataset* dataset) {
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), dataset), datasets_.end());
}

void Connection::setConnectionString(std::string text) { connectionString_ = std::move(text); }

void Connection::open() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return;
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    ConnectionString cs(connectionString_);
    if (!isSupportedProvider(cs.provider()))
        throw DatabaseError("Provider cannot be found. It may not be properly installed.");
    DataSource source = parseDataSource(cs.dataSource());
    const std::vector<std::pair<const char*, std::string>> settings = {
        {"service", source.service},
        {"host", source.host},
        {"port", source.port},
        {"dbname", source.database},
        {"user", cs.userId()},
        {"password", cs.password()},
        {"client_encoding", "UTF8"},
        {"options", "-c search_path=public,oracle,pg_catalog -c DateStyle=ISO"},
        {"connect_timeout", "10"},
        {"fallback_application_name", "oriel"},
    };
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : settings) {
        if (value.empty()) continue;
        keys.push_back(key);
        values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn) throw DatabaseError("out of memory while connecting to the database");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = cleanMessage(PQerrorMessage(conn), false);
        PQfinish(conn);
        throw DatabaseError(message);
    }
    farewell_.clear();
    PQsetNoticeReceiver(conn, keepFarewell, &farewell_);
    conn_ = conn;
    savepointHeld_ = false;
    routines_.clear();
    preparedStatements_.clear();
}

void Connection::close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    tx_ = Tx::None;
    savepointHeld_ = false;
    routines_.clear();
    preparedStatements_.clear();
}

bool Connection::connected() {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return false;
    // A session the server has ended left its farewell (or EOF) on the socket.
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    for (int round = 0; round < 4 && poll(&fd, 1, 0) > 0; ++round) {
        if (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) break;
        while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
        // Whatever arrived must be parsed for libpq to notice the end.
        if (!PQisBusy(conn_)) {
            while (PGresult* r = PQgetResult(conn_)) PQclear(r);
        }
    }
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    connectionLost(cleanMessage(PQerrorMessage(conn_), true));
    return false;
}

void Connection::setKeepConnection(bool keep) {
    keepConnection_ = keep;
    releaseIfIdle();
}

void Connection::beginTrans() {
    if (tx_ != Tx::None) throw DatabaseError("Connection is already in a transaction");
    if (!connected()) open();
    // BEGIN travels with the first statement.
    tx_ = Tx::Pending;
}

void Connection::commitTrans() {
    switch (tx_) {
        case Tx::None: throw DatabaseError("Connection is not in a transaction");
        case Tx::Pending: tx_ = Tx::None; releaseIfIdle(); return;
        case Tx::Broken: tx_ = Tx::None; releaseIfIdle(); throw DatabaseError(lostMessage_);
        case Tx::Active: break;
    }
    PgResultPtr r(PQexec(conn_, "COMMIT"));
    tx_ = Tx::None;
    savepointHeld_ = false;
    if (!succeeded(r.get())) fail(r.get());
    // COMMIT of a transaction the server had already aborted reports ROLLBACK.
    if (std::string_view(PQcmdStatus(r.get())) == "ROLLBACK") throw DatabaseError("The transaction was rolled back");
    releaseIfIdle();
}

void Connection::rollbackTrans() {
    switch (tx_) {
        case Tx::None: throw DatabaseError("Connection is not in a transaction");
        case Tx::Pending:
        case Tx::Broken: tx_ = Tx::None; releaseIfIdle(); return;
        case Tx::Active: break;
    }
    PgResultPtr r(PQexec(conn_, "ROLLBACK"));
    tx_ = Tx::None;
    savepointHeld_ = false;
    // A connection lost on the way took the transaction with it.
    if (!succeeded(r.get()) && PQstatus(conn_) == CONNECTION_OK) fail(r.get());
    if (PQstatus(conn_) != CONNECTION_OK) connectionLost(cleanMessage(PQerrorMessage(conn_), true));
    releaseIfIdle();
}

int Connection::backendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }

void Connection::releaseIfIdle() noexcept {
    if (keepConnection_ || tx_ != Tx::None || !conn_) return;
    if (std::none_of(datasets_.begin(), datasets_.end(), [](const Dataset* d) { return d->active(); })) close();
}

void Connection::connectionLost(const std::string& message) {
    lostMessage_ = farewell_.empty() ? message : farewell_;
    if (tx_ == Tx::Active) tx_ = Tx::Broken;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    savepointHeld_ = false;
    routines_.clear();
    preparedStatements_.clear();
}

void Connection::prepareForStatement() {
    if (tx_ == Tx::Broken) throw DatabaseError(lostMessage_);
    if (connected()) return;
    if (tx_ == Tx::Broken) throw DatabaseError(lostMessage_);
    open();
}

void Connection::fail(PGresult* r) {
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* detail = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL) : nullptr;
    std::string message = primary ? primary : cleanMessage(conn_ ? PQerrorMessage(conn_) : "", true);
    std::string state = sqlStateOf(r);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) connectionLost(message);
    throw DatabaseError(message, state, detail ? detail : "");
}

void Connection::rollbackToSavepoint() {
    PgResultPtr r(PQexec(conn_, kRollbackTo));
    if (succeeded(r.get())) return;
    // The transaction cannot go on; it must be rolled back by the caller.
    std::string message = cleanMessage(PQerrorMessage(conn_), true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        connectionLost(message);
    } else {
        lostMessage_ = message;
        tx_ = Tx::Broken;
    }
}

PgResultPtr Connection::run(const std::string& sql, std::vector<BoundParam>& params) {
    prepareForStatement();
    // Each retry types at least one more parameter, so this ends.
    PgResultPtr first;
    for (;;) {
        PgResultPtr r = tx_ == Tx::None ? runOnce(sql, params) : runPipelined(sql, params);
        if (succeeded(r.get())) return r;
        const bool alive = conn_ && PQstatus(conn_) == CONNECTION_OK;
        if (alive && tx_ == Tx::Active) rollbackToSavepoint();
        const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const std::string state = sqlStateOf(r.get());
        if (alive && tx_ != Tx::Broken && loosenParameterTypes(params, state, primary ? primary : "")) {
            if (!first) first = std::move(r);
            continue;
        }
        // A retry that failed the same way explains nothing new: report the
        // statement as it was written.
        fail(first && alive && sqlStateOf(first.get()) == state ? first.get() : r.get());
    }
}

PgResultPtr Connection::runOnce(const std::string& sql, const std::vector<BoundParam>& params) {
    LibpqParams p(params);
    return PgResultPtr(PQexecParams(conn_, sql.c_str(), p.count(), p.types.data(), p.values.data(), p.lengths.data(),
                                    p.formats.data(), 0));
}

PgResultPtr Connection::runPipelined(const std::string& sql, const std::vector<BoundParam>& params) {
    LibpqParams p(params);
    if (!PQenterPipelineMode(conn_)) return nullptr;
    const bool begin = tx_ == Tx::Pending;
    const bool release = savepointHeld_;
    int sent = 0;
    auto send = [&](const char* text) {
        if (PQsendQueryParams(conn_, text, 0, nullptr, nullptr, nullptr, nullptr, 0)) ++sent;
    };
    const int expected = (begin ? 1 : 0) + (release ? 1 : 0) + 2;
    if (begin) send("BEGIN");
    if (release) send(kRelease);
    send(kSavepoint);
    if (sent == expected - 1 && PQsendQueryParams(conn_, sql.c_str(), p.count(), p.types.data(), p.values.data(),
                                                  p.lengths.data(), p.formats.data(), 0))
        ++sent;
    PQpipelineSync(conn_);

    std::vector<PgResultPtr> results;
    for (int q = 0; q < sent; ++q) {
        PgResultPtr r(PQgetResult(conn_));
        if (!r) break;
        while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);  // up to the query's end marker
        results.push_back(std::move(r));
    }
    if (static_cast<int>(results.size()) == sent) {
        // The sync point; anything else here means the connection broke.
        for (int guard = 0; guard < 4; ++guard) {
            PgResultPtr s(PQgetResult(conn_));
            if (!s || PQresultStatus(s.get()) == PGRES_PIPELINE_SYNC) break;
        }
    }
    if (!PQexitPipelineMode(conn_) && PQstatus(conn_) == CONNECTION_OK) {
        // Out of step with the server: nothing on this session can be trusted.
        connectionLost(cleanMessage(PQerrorMessage(conn_), true));
        return nullptr;
    }

    std::size_t i = 0;
    if (begin && i < results.size() && succeeded(results[i].get())) tx_ = Tx::Active;
    if (begin) ++i;
    if (release && i < results.size() && succeeded(results[i].get())) savepointHeld_ = false;
    if (release) ++i;
    if (i < results.size() && succeeded(results[i].get())) savepointHeld_ = true;
    // The first failure explains the others (they were skipped).
    for (auto& r : results)
        if (!succeeded(r.get())) return std::move(r);
    if (static_cast<int>(results.size()) < expected) return nullptr;
    return std::move(results.back());
}

bool Connection::runBatch(const std::vector<BatchStatement>& statements, std::vector<std::int64_t>& rowsAffected) {
    if (tx_ == Tx::None) throw DatabaseError("Connection is not in a transaction");
    prepareForStatement();
    rowsAffected.clear();
    if (!PQenterPipelineMode(conn_)) fail(nullptr);
    const bool begin = tx_ == Tx::Pending;
    const bool release = savepointHeld_;
    // What was sent, in order: BEGIN, the release of the last statement's
    // savepoint, the batch's savepoint, then the statements, each text
    // prepared once (kept for the session) before its first execution, as
    // the server plans a statement once per preparation.
    enum class Sent { Setup, Prepare, Statement };
    std::vector<Sent> sent;
    sent.reserve(statements.size() + 8);
    std::vector<std::pair<std::string, std::string>> prepared;  // key, name: kept once the batch's results arrive
    bool sentAll = true;
    const auto sendPlain = [&](const char* text) {
        sentAll = sentAll && PQsendQueryParams(conn_, text, 0, nullptr, nullptr, nullptr, nullptr, 0);
        sent.push_back(Sent::Setup);
    };
    if (begin) sendPlain("BEGIN");
    if (release) sendPlain(kRelease);
    sendPlain(kBatchSavepoint);
    const int prefix = static_cast<int>(sent.size());
    std::string key;
    for (const auto& s : statements) {
        if (!sentAll) break;
        LibpqParams p(s.params);
        key = s.text;
        for (unsigned oid : p.types) key += ' ' + std::to_string(oid);
        const std::string* name = nullptr;
        if (auto at = preparedStatements_.find(key); at != preparedStatements_.end()) {
            name = &at->second;
        } else {
            for (const auto& [k, n] : prepared)
                if (k == key) name = &n;
            if (!name && preparedStatements_.size() + prepared.size() < kMaxPreparedStatements) {
                prepared.emplace_back(key, "oriel_p" + std::to_string(++preparedSerial_));
                name = &prepared.back().second;
                sentAll = PQsendPrepare(conn_, name->c_str(), s.text.c_str(), p.count(), p.types.data());
                sent.push_back(Sent::Prepare);
            }
        }
        if (!sentAll) break;
        sentAll = name ? PQsendQueryPrepared(conn_, name->c_str(), p.count(), p.values.data(), p.lengths.data(),
                                             p.formats.data(), 0)
                       : PQsendQueryParams(conn_, s.text.c_str(), p.count(), p.types.data(), p.values.data(),
                                           p.lengths.data(), p.formats.data(), 0);
        sent.push_back(Sent::Statement);
    }
    PQpipelineSync(conn_);

    // One result per message sent (each followed by its end marker), then
    // the sync; a failure makes the later ones PGRES_PIPELINE_ABORTED.
    bool ok = sentAll;
    bool beganOk = false, savepointOk = false;
    std::size_t preparations = 0;
    PgResultPtr firstFailure;
    for (std::size_t q = 0; q < sent.size(); ++q) {
        PgResultPtr r(PQgetResult(conn_));
        if (!r) {
            ok = false;
            break;
        }
        while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
        const bool good = succeeded(r.get());
        if (begin && q == 0) beganOk = good;
        if (static_cast<int>(q) == prefix - 1) savepointOk = good;
        if (sent[q] == Sent::Prepare) {
            // A preparation outlives the transaction; one that failed, or
            // was skipped after a failure, does not exist.
            auto& [k, n] = prepared[preparations++];
            if (good) preparedStatements_.emplace(std::move(k), std::move(n));
        }
        if (!good) {
            ok = false;
            if (!firstFailure && PQresultStatus(r.get()) != PGRES_PIPELINE_ABORTED) firstFailure = std::move(r);
            continue;
        }
        if (sent[q] == Sent::Statement) {
            const char* n = PQcmdTuples(r.get());
            rowsAffected.push_back(n && *n ? std::strtoll(n, nullptr, 10) : 0);
        }
    }
    for (int guard = 0; guard < 4; ++guard) {
        PgResultPtr s(PQgetResult(conn_));
        if (!s || PQresultStatus(s.get()) == PGRES_PIPELINE_SYNC) break;
    }
    if (!PQexitPipelineMode(conn_) && PQstatus(conn_) == CONNECTION_OK) {
        connectionLost(cleanMessage(PQerrorMessage(conn_), true));
        throw DatabaseError(lostMessage_);
    }
    if (PQstatus(conn_) != CONNECTION_OK) fail(firstFailure.get());
    if (begin && beganOk) tx_ = Tx::Active;
    savepointHeld_ = false;  // released above, or gone with the batch's rollback
    if (ok) return true;
    rowsAffected.clear();
    if (!savepointOk) {
        // Nothing of the batch ran; BEGIN or the release is what failed.
        if (tx_ == Tx::Active && PQstatus(conn_) == CONNECTION_OK) {
            lostMessage_ = firstFailure ? cleanMessage(PQresultErrorMessage(firstFailure.get()), true)
                                        : "the transaction cannot go on";
            tx_ = Tx::Broken;
        }
        fail(firstFailure.get());
    }
    undoBatch();
    return false;
}

void Connection::undoBatch() {
    PgResultPtr r(PQexec(conn_, kBatchRollback));
    if (succeeded(r.get())) return;
    std::string message = cleanMessage(PQerrorMessage(conn_), true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        connectionLost(message);
    } else {
        lostMessage_ = message;
        tx_ = Tx::Broken;
    }
    throw DatabaseError(message);
}

std::int64_t Connection::executeDirect(std::string_view sql) {
    prepareForStatement();
    std::string text;
    if (tx_ != Tx::None) {
        if (tx_ == Tx::Pending) text += "BEGIN; ";
        if (savepointHeld_) text += std::string(kRelease) + "; ";
        text += std::string(kSavepoint) + "; ";
    }
    text += sql;
    PgResultPtr r(PQexec(conn_, text.c_str()));
    if (tx_ == Tx::Pending && PQstatus(conn_) == CONNECTION_OK) tx_ = Tx::Active;
    if (tx_ == Tx::Active) savepointHeld_ = true;
    if (!succeeded(r.get())) {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK && tx_ == Tx::Active) rollbackToSavepoint();
        fail(r.get());
    }
    const char* n = PQcmdTuples(r.get());
    std::int64_t rows = n && *n ? std::strtoll(n, nullptr, 10) : 0;
    releaseIfIdle();
    return rows;
}

}  // namespace oriel::db
