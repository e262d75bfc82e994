/*
 * Keeps the bureau's state in one SQLite file shared by every process. A State creates its home
 * folder, opens bureau.sqlite there, then createAndSeed builds the tables and writes the seed once
 * per seed version. Fault switches and the journal live in the same file, so a switch set by one
 * process is seen by the next call in any other, and all calls append to one journal. Seeding and
 * reset each run inside one immediate transaction, so another process sees either the old rows or
 * the new seed, never a mix.
 */
#include "bureau-sim/state.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "bureau-sim/seed.h"

namespace oriel::bureau {
namespace {

// Bump when the tables or the seed change: an older state is then seeded
// afresh on first use (the journal and faults are kept).
constexpr const char* kSeedVersion = "1";

// Every statement uses IF NOT EXISTS, so running the schema at each seeding is harmless; the
// partial unique index allows at most one active registration per visit while cancelled ones may
// repeat.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS insured (sicode TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS registrations (
    serial       TEXT PRIMARY KEY,
    visit        TEXT NOT NULL,
    sicode       TEXT NOT NULL,
    indate       TEXT NOT NULL,
    diagnosis    TEXT NOT NULL,
    kind         TEXT NOT NULL,
    staff        TEXT NOT NULL,
    state        TEXT NOT NULL CHECK (state IN ('active', 'cancelled')),
    registered   TEXT NOT NULL,
    cancelled    TEXT,
    cancel_staff TEXT);
CREATE UNIQUE INDEX IF NOT EXISTS registrations_one_active
    ON registrations (visit) WHERE state = 'active';
CREATE TABLE IF NOT EXISTS changes (
    id     INTEGER PRIMARY KEY,
    serial TEXT NOT NULL,
    visit  TEXT NOT NULL,
    mask   TEXT NOT NULL,
    fields TEXT NOT NULL,
    at     TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS catalogue (
    catno   INTEGER NOT NULL,
    code    TEXT NOT NULL,
    f2 TEXT, f3 TEXT, f4 TEXT, f5 TEXT, f6 TEXT, f7 TEXT, f8 TEXT,
    changed TEXT NOT NULL,
    PRIMARY KEY (catno, code));
CREATE INDEX IF NOT EXISTS catalogue_changed ON catalogue (catno, changed);
CREATE TABLE IF NOT EXISTS journal (
    id          INTEGER PRIMARY KEY,
    at          TEXT NOT NULL,
    pid         INTEGER NOT NULL,
    request     BLOB NOT NULL,
    reply       BLOB,
    reply_bytes INTEGER,
    result      INTEGER,
    note        TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS faults (name TEXT PRIMARY KEY, value TEXT NOT NULL);
)";

// Journal and faults are left out, so a reseed after a version change keeps them; reset deletes
// them separately.
constexpr const char* kClearBusiness =
    "DELETE FROM meta; DELETE FROM insured; DELETE FROM registrations; DELETE FROM changes;"
    " DELETE FROM catalogue;";

// HOME first, then the password entry of the current user, then the working folder.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

std::string Prepared(const std::string& home) {
    std::string folder = home.empty() ? BureauHome() : home;
    // create_directories succeeds when the folder already exists.
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

// ORIEL_BUREAU_HOME wins over XDG_DATA_HOME, which wins over the home folder; an empty variable
// counts as unset.
std::string BureauHome() {
    if (const char* home = std::getenv("ORIEL_BUREAU_HOME"); home && *home) return home;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/oriel/bureau";
    return HomeFolder() + "/.local/share/oriel/bureau";
}

const std::vector<FaultKind>& FaultKinds() {
    // A function-local static built on first call. A nullptr default means a value must be given;
    // switches that take no value carry an empty default.
    static const std::vector<FaultKind> kinds = {
        {"refuse", true, false, "社保中心暂停服务", "every request refused: result -1, reply TEXT"},
        {"refuse99", true, false, "社保中心不受理撤销", "only \"99\" refused: result -1, reply TEXT"},
        {"result", true, true, nullptr, "every request answered with result CODE, reply 强制结果CODE"},
        {"slow", true, true, nullptr, "every request delayed by MS milliseconds, then handled"},
        {"hang", false, false, "", "BUSINESS_HANDLE never returns"},
        {"crash", false, false, "", "BUSINESS_HANDLE dies of SIGSEGV"},
        {"garbage", false, false, "", "reply of bytes that are not GBK, result 0"},
        {"overlong", true, true, nullptr, "reply of N bytes 'X' and a zero byte, whatever the buffer, result 0"},
        {"nul", false, false, "", "reply \"AB\", a zero byte, \"CD\", result 0"},
        {"initfail", true, false, "社保中心连接失败", "INIT returns -1 with TEXT in its buffer"},
    };
    return kinds;
}

const FaultKind* FindFaultKind(const std::string& name) {
    // A linear search by name; an unknown name gives nullptr.
    for (const FaultKind& kind : FaultKinds())
        if (name == kind.name) return &kind;
    return nullptr;
}

std::string NowText() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The epoch milliseconds modulo 1000 are the milliseconds within the current second, printed
    // after the seconds as three digits.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills a caller-owned struct, so concurrent calls do not share a static buffer.
    localtime_r(&seconds, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return text;
}

// home_ is declared before db_, so the folder exists before the database file is opened in it.
State::State(const std::string& home) : home_(Prepared(home)), db_(home_ + "/bureau.sqlite") { createAndSeed(); }

void State::createAndSeed() {
    // Cheap check first; the seeding itself is decided under the write lock,
    // so that two processes starting together seed once.
    auto version = [&]() -> std::optional<std::string> {
        try {
            return db_.scalar("SELECT value FROM meta WHERE key = 'seed_version'");
        } catch (const SqliteError&) {
            // Any SQLite error, most often a missing meta table on a new file, is treated as no
            // seed yet.
            return std::nullopt;  // no tables yet
        }
    };
    // Checked without the lock; in the usual already-seeded case no write transaction is taken.
    if (version() == kSeedVersion) return;
    db_.immediate([&] {
        // The schema runs first so that the second version check finds the meta table.
        db_.exec(kSchema);
        // Another process may have seeded while this one waited for the write lock, so the version
        // is checked again under the lock.
        if (version() == kSeedVersion) return;
        // The older version's rows, its seed_version among them, are cleared before the new seed
        // is written.
        db_.exec(kClearBusiness);
        WriteSeed(db_);
        db_.prepare("INSERT INTO meta (key, value) VALUES ('seed_version', ?1)").bind(1, kSeedVersion).run();
    });
}

void State::reset() {
    // Unlike createAndSeed, no schema is run here; the constructor has already made the tables.
    db_.immediate([&] {
        db_.exec(kClearBusiness);
        db_.exec("DELETE FROM journal; DELETE FROM faults;");
        WriteSeed(db_);
        db_.prepare("INSERT INTO meta (key, value) VALUES ('seed_version', ?1)").bind(1, kSeedVersion).run();
    });
}

Faults State::faults() {
    // Read afresh on each call, so a switch changed by bureauctl in another process applies to the
    // next request.
    Faults faults;
    Statement s = db_.prepare("SELECT name, value FROM faults");
    while (s.step()) faults[s.text(0)] = s.text(1);
    return faults;
}

void State::setFault(const std::string& name, const std::string& value) {
    // An upsert: setting a switch that is already on replaces its value, ?2 serving both the
    // insert and the update.
    db_.prepare("INSERT INTO faults (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET value = ?2")
        .bind(1, name)
        .bind(2, value)
        .run();
}

// Clearing a switch that is off deletes no row and is no error.
void State::clearFault(const std::string& name) { db_.prepare("DELETE FROM faults WHERE name = ?1").bind(1, name).run(); }

void State::journal(const std::string& request, const std::optional<std::string>& reply,
                    std::optional<std::int64_t> result, const std::string& note) {
    Statement s = db_.prepare(
        "INSERT INTO journal (at, pid, request, reply, reply_bytes, result, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // The request is bound as a blob so that its GBK bytes are kept unchanged.
    s.bind(1, NowText()).bind(2, std::int64_t{getpid()}).bindBlob(3, request);
    if (reply) {
        // Only the beginning is stored, while reply_bytes keeps the true size: a 10000-byte
        // overlong reply stores 4096 bytes and reply_bytes 10000.
        s.bindBlob(4, std::string_view(*reply).substr(0, kJournalReplyBytes));
        s.bind(5, static_cast<std::int64_t>(reply->size()));
    } else {
        // A missing reply and result mark a call that never returned, as with hang or crash.
        s.bindNull(4).bindNull(5);
    }
    if (result) s.bind(6, *result);
    else s.bindNull(6);
    s.bind(7, note).run();
}

std::vector<JournalEntry> State::lastJournal(int count) {
    std::vector<JournalEntry> entries;
    Statement s = db_.prepare(
        "SELECT id, at, pid, result, request, reply, reply_bytes, note FROM"
        " (SELECT * FROM journal ORDER BY id DESC LIMIT ?1) ORDER BY id");
    s.bind(1, std::int64_t{count});
    while (s.step()) {
        JournalEntry e;
        e.id = s.integer(0);
        e.at = s.text(1);
        e.pid = s.integer(2);
        // A NULL result leaves the optional empty.
        if (!s.isNull(3)) e.result = s.integer(3);
        e.request = s.text(4);
        e.reply = s.text(5);
        // A NULL reply_bytes, from a call with no reply, reads as 0.
        e.replyBytes = s.isNull(6) ? 0 : s.integer(6);
        e.note = s.text(7);
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace oriel::bureau
