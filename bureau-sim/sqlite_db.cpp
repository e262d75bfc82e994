/*
 * Wraps SQLite so that every failing call becomes a SqliteError with the connection's own message,
 * raised through fail. A Database owns one connection, opened in serialized mode with WAL, full
 * sync, foreign keys and a 30-second busy timeout. Statements prepared from it keep a raw pointer
 * to that connection, so they must not outlive it. immediate wraps caller work in BEGIN IMMEDIATE
 * and COMMIT and rolls back on any exception.
 */
#include "bureau-sim/sqlite_db.h"

namespace oriel::bureau {
namespace {

// Long enough for a reset (which rewrites the catalogues) in another process.
constexpr int kBusyTimeoutMs = 30000;

// A null handle gets the text "out of memory" instead of SQLite's message.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw SqliteError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The byte length is passed, so the SQL need not be zero-terminated.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed buffer may go away before step.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, such as busy after the timeout or a constraint violation, throws; fail never
    // returns, so control cannot fall off the end.
    fail(db_, "step");
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // Clearing the bindings makes any parameter not bound again NULL on the next run.
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
    // Reading as a blob keeps bytes after an embedded zero; a NULL column gives an empty string,
    // so callers that must tell the two apart ask isNull.
    const void* bytes = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database::Database(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // A failed open may still hand back a handle holding the message; it is closed here because a
    // throwing constructor never runs the destructor.
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw SqliteError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA foreign_keys=ON");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // sqlite3_exec's own message is preferred and must be released with sqlite3_free.
        std::string what = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw SqliteError(what);
    }
}

void Database::immediate(const std::function<void()>& work) {
    // IMMEDIATE takes the write lock now, waiting up to the busy timeout, rather than at the first
    // write.
    exec("BEGIN IMMEDIATE");
    try {
        work();
        exec("COMMIT");
    } catch (...) {
        // The rollback's own result is ignored so that the original exception is the one rethrown.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<std::string> Database::scalar(std::string_view sql) {
    Statement s(db_, sql);
    // No row and a NULL value both give nothing.
    if (!s.step() || s.isNull(0)) return std::nullopt;
    return s.text(0);
}

}  // namespace oriel::bureau
