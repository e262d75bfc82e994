// A thin layer over SQLite for the bureau's state: one connection, prepared
// statements with bound values, and immediate transactions (the write lock is
// taken at BEGIN, so two processes never both read a row and then both write
// it). Every failure is a SqliteError with SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oriel::bureau {

class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as SQLite numbers them.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindBlob(int index, std::string_view bytes);
    Statement& bindNull(int index);

    // One step: true while there is a row.
    bool step();
    // Runs the statement to its end (for writes).
    void run();
    // Ready to run again with new values.
    void reset();

    std::string text(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    // Opens (creating the file when needed) with WAL and a busy timeout.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    // Runs `work` inside BEGIN IMMEDIATE ... COMMIT; rolls back on exception.
    void immediate(const std::function<void()>& work);
    // The first column of the first row, or nothing.
    std::optional<std::string> scalar(std::string_view sql);
    std::int64_t changes() const { return sqlite3_changes64(db_); }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace oriel::bureau
