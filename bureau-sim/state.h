// The bureau's durable state, shared by every process that loads the library
// or runs bureauctl: one SQLite file, bureau.sqlite, in the bureau's home
// folder (ORIEL_BUREAU_HOME, else $XDG_DATA_HOME/oriel/bureau, else
// ~/.local/share/oriel/bureau). The folder and its seed are made on first use.
//
// Text is kept as UTF-8; the journal keeps the request and the reply as the
// bytes that crossed the library's boundary (GBK, or whatever a fault wrote).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bureau-sim/sqlite_db.h"

namespace oriel::bureau {

std::string BureauHome();

// A fault switch as bureauctl names it. `takesValue`: the switch carries a
// value (text or number); `defaultValue` is used when none is given.
struct FaultKind {
    const char* name;
    bool takesValue;
    bool numeric;
    const char* defaultValue;  // nullptr: a value is required
    const char* help;
};
const std::vector<FaultKind>& FaultKinds();
const FaultKind* FindFaultKind(const std::string& name);

// The switches that are on, by name, with their values.
using Faults = std::map<std::string, std::string>;

struct JournalEntry {
    std::int64_t id = 0;
    std::string at;
    std::int64_t pid = 0;
    std::optional<std::int64_t> result;  // none: the call never returned
    std::string request;                 // bytes as received
    std::string reply;                   // bytes as written (the first kJournalReplyBytes)
    std::int64_t replyBytes = 0;         // how many bytes the reply really had
    std::string note;                    // "hang", "crash", or empty
};

class State {
public:
    // Opens the state in `home` (BureauHome() when empty), creating the
    // folder, the tables and the seed when they are missing.
    explicit State(const std::string& home = "");

    const std::string& home() const { return home_; }
    Database& db() { return db_; }

    // Back to the seed: registrations, changes and catalogues as first made,
    // journal emptied, every fault off. One transaction.
    void reset();

    Faults faults();
    void setFault(const std::string& name, const std::string& value);
    void clearFault(const std::string& name);

    // Appends one journal entry (in the caller's transaction, if one is open).
    void journal(const std::string& request, const std::optional<std::string>& reply,
                 std::optional<std::int64_t> result, const std::string& note = "");
    std::vector<JournalEntry> lastJournal(int count);

private:
    void createAndSeed();

    std::string home_;
    Database db_;
};

// Only so many reply bytes are kept per journal entry (an over-long reply
// keeps its length and its beginning).
constexpr std::size_t kJournalReplyBytes = 4096;

// The local time as "yyyy-mm-dd hh:mm:ss.zzz".
std::string NowText();

}  // namespace oriel::bureau
