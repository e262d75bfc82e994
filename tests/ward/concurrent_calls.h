// Two clients at once, in a known order: a session of the test holds a row
// lock in an open transaction while calls of server objects on other threads
// queue behind it; once they all wait, the session ends and they run.
// PostgreSQL hands a row to its waiters in the order they came.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/automation/oledate.h"
#include "platform/db/connection.h"
#include "support/test_database.h"

namespace oriel::test {

class LockingSession {
public:
    explicit LockingSession(const TestDatabase& db) : connection_(db.connectionString()) {
        connection_.open();
        connection_.beginTrans();
    }
    // Runs SQL inside the open transaction; its locks stay until commit().
    void run(const std::string& sql) { connection_.executeDirect(sql); }
    void commit() { connection_.commitTrans(); }

private:
    db::Connection connection_;
};

// Waits until `count` sessions of the database wait for a lock; false when
// they do not within half a minute.
inline bool SessionsWaitForLocks(const TestDatabase& db, int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                            "AND wait_event_type = 'Lock'";
    while (std::chrono::steady_clock::now() < end) {
        if (db.scalar(sql) == std::to_string(count)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The server clock `seconds` from now, as the database writes timestamps
// ("yyyy-mm-dd hh:nn:ss"), for BETWEEN tests of the stamps a method wrote.
inline std::string ClockIn(double seconds) { return FormatOleDate(OleDate{OleDateNow().days + seconds / 86400}); }

}  // namespace oriel::test
