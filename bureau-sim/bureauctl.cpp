// bureauctl: looks into and steers the bureau stand-in's state (the same
// folder as the library: ORIEL_BUREAU_HOME, else $XDG_DATA_HOME/oriel/bureau,
// else ~/.local/share/oriel/bureau). Output is UTF-8, one record a line,
// fields separated by tabs (a header line first where there are columns);
// tabs, line ends, backslashes and bytes that are not GBK text are written
// as escapes (\t, \n, \r, \\, \xHH), so every record stays on its line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bureau-sim/seed.h"
#include "bureau-sim/state.h"
#include "platform/text/encoding.h"

namespace oriel::bureau {
namespace {

constexpr const char* kUsage = R"(usage: bureauctl COMMAND [ARGS]
  status                       counts of the bureau's state
  home                         the state's folder
  registrations [VISIT]        registrations (of one visit number, e.g. ZY5001)
  journal [N]                  the last N requests with their replies (default 20)
  catalogue N [CODE]           catalogue N (1 drugs, 2 treatment items, 3 facilities), or one code of it
  reset                        back to the seed: journal emptied, faults off
  faults                       the fault switches that are on
  fault NAME [VALUE]           switch a fault on
  fault NAME off               switch it off
fault switches:
)";

class Usage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Escaped(const std::string& utf8) {
    std::string out;
    for (char c : utf8) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// GBK bytes as UTF-8 for the terminal; what is not GBK becomes \xHH.
std::string Readable(const std::string& gbk) {
    std::string out;
    for (std::size_t i = 0; i < gbk.size();) {
        unsigned char b = static_cast<unsigned char>(gbk[i]);
        std::size_t length = b >= 0x81 && b <= 0xFE && i + 1 < gbk.size() ? 2 : 1;
        try {
            std::string piece = b < 0x80 ? gbk.substr(i, 1) : text::GbkToUtf8(gbk.substr(i, length));
            out += Escaped(piece);
            i += length;
        } catch (const std::exception&) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
            i += 1;
        }
    }
    return out;
}

void Line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    std::cout << line << '\n';
}

int Number(const std::string& text, const char* what) {
    try {
        std::size_t used = 0;
        long value = std::stol(text, &used);
        if (used == text.size()) return static_cast<int>(value);
    } catch (const std::exception&) {
    }
    throw Usage(std::string(what) + " must be a whole number: " + text);
}

void Status(State& state) {
    Database& db = state.db();
    auto count = [&](const char* sql) { return db.scalar(sql).value_or("0"); };
    std::cout << "home: " << state.home() << '\n'
              << "insured: " << count("SELECT count(*) FROM insured") << '\n'
              << "registrations_active: " << count("SELECT count(*) FROM registrations WHERE state = 'active'") << '\n'
              << "registrations_cancelled: "
              << count("SELECT count(*) FROM registrations WHERE state = 'cancelled'") << '\n'
              << "changes: " << count("SELECT count(*) FROM changes") << '\n';
    for (int n = 1; n <= 3; ++n)
        std::cout << "catalogue_" << n << ": "
                  << count(("SELECT count(*) FROM catalogue WHERE catno = " + std::to_string(n)).c_str()) << '\n';
    std::cout << "journal: " << count("SELECT count(*) FROM journal") << '\n'
              << "faults: " << count("SELECT count(*) FROM faults") << '\n';
}

void Registrations(State& state, const std::vector<std::string>& args) {
    Statement s = state.db().prepare(
        "SELECT serial, visit, sicode, state, indate, diagnosis, kind, staff, registered,"
        " coalesce(cancelled, ''), coalesce(cancel_staff, '') FROM registrations"
        " WHERE ?1 IS NULL OR visit = ?1 ORDER BY registered, serial");
    if (args.empty()) s.bindNull(1);
    else s.bind(1, args[0]);
    Line({"serial", "visit", "sicode", "state", "indate", "diagnosis", "kind", "staff", "registered", "cancelled",
          "cancel_staff"});
    while (s.step()) {
        std::vector<std::string> row;
        for (int i = 0; i < 11; ++i) row.push_back(Escaped(s.text(i)));
        Line(row);
    }
}

void Journal(State& state, const std::vector<std::string>& args) {
    int count = args.empty() ? 20 : Number(args[0], "N");
    Line({"id", "at", "pid", "result", "request", "reply", "reply_bytes"});
    for (const JournalEntry& e : state.lastJournal(count)) {
        Line({std::to_string(e.id), e.at, std::to_string(e.pid), e.result ? std::to_string(*e.result) : e.note,
              Readable(e.request), e.note.empty() ? Readable(e.reply) : "", std::to_string(e.replyBytes)});
    }
}

void Catalogue(State& state, const std::vector<std::string>& args) {
    if (args.empty()) throw Usage("catalogue needs its number (1, 2 or 3)");
    int n = Number(args[0], "the catalogue");
    if (n < 1 || n > 3) throw Usage("the catalogue is 1, 2 or 3");
    Statement s = state.db().prepare(
        "SELECT code, f2, f3, f4, f5, f6, f7, f8, changed FROM catalogue"
        " WHERE catno = ?1 AND (?2 IS NULL OR code = ?2) ORDER BY code");
    s.bind(1, std::int64_t{n});
    if (args.size() > 1) s.bind(2, args[1]);
    else s.bindNull(2);
    std::vector<std::string> header = {"code"};
    for (int i = 2; i <= kCatalogueFields[n]; ++i) header.push_back("f" + std::to_string(i));
    header.push_back("changed");
    Line(header);
    int rows = 0;
    while (s.step()) {
        std::vector<std::string> row;
        for (int i = 0; i < kCatalogueFields[n]; ++i) row.push_back(Escaped(s.text(i)));
        row.push_back(s.text(8));
        Line(row);
        ++rows;
    }
    if (args.size() > 1 && rows == 0) throw std::runtime_error("no code " + args[1] + " in catalogue " + args[0]);
}

void ShowFaults(State& state) {
    Faults faults = state.faults();
    if (faults.empty()) std::cout << "none\n";
    for (const auto& [name, value] : faults) Line({name, Escaped(value)});
}

void Fault(State& state, const std::vector<std::string>& args) {
    if (args.empty()) throw Usage("fault needs a name");
    const FaultKind* kind = FindFaultKind(args[0]);
    if (!kind) throw Usage("no fault switch named " + args[0]);
    if (args.size() == 2 && args[1] == "off") {
        state.clearFault(kind->name);
        std::cout << "fault " << kind->name << " off\n";
        return;
    }
    std::string value;
    for (std::size_t i = 1; i < args.size(); ++i) value += (i > 1 ? " " : "") + args[i];
    if (!kind->takesValue && !value.empty()) throw Usage(std::string("fault ") + kind->name + " takes no value");
    if (kind->takesValue && value.empty()) {
        if (!kind->defaultValue) throw Usage(std::string("fault ") + kind->name + " needs a value");
        value = kind->defaultValue;
    }
    if (kind->numeric) {
        int number = Number(value, kind->name);
        if (std::string(kind->name) != "result" && number < 0) throw Usage(value + " is below 0");
        if (std::string(kind->name) == "overlong" && number == 0) throw Usage("overlong needs at least 1 byte");
        value = std::to_string(number);
    } else if (!text::IsValidUtf8(value)) {
        throw Usage("the text is not UTF-8");
    } else {
        try {
            text::Utf8ToGbk(value);
        } catch (const std::exception&) {
            throw Usage("the text has characters GBK cannot hold");
        }
    }
    state.setFault(kind->name, value);
    std::cout << "fault " << kind->name << " on" << (value.empty() ? "" : ": " + value) << '\n';
}

int Run(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0] == "help" || argv[0] == "--help" || argv[0] == "-h") {
        std::cout << kUsage;
        for (const FaultKind& kind : FaultKinds()) std::cout << "  " << kind.name << "\t" << kind.help << '\n';
        return argv.empty() ? 2 : 0;
    }
    const std::string& command = argv[0];
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (command == "home") {
        std::cout << BureauHome() << '\n';
        return 0;
    }
    State state;
    if (command == "status") Status(state);
    else if (command == "registrations") Registrations(state, args);
    else if (command == "journal") Journal(state, args);
    else if (command == "catalogue") Catalogue(state, args);
    else if (command == "reset") {
        state.reset();
        std::cout << "bureau reset to its seed\n";
    } else if (command == "faults") ShowFaults(state);
    else if (command == "fault") Fault(state, args);
    else throw Usage("unknown command " + command);
    return 0;
}

}  // namespace
}  // namespace oriel::bureau

int main(int argc, char** argv) {
    try {
        return oriel::bureau::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const oriel::bureau::Usage& e) {
        std::cerr << "bureauctl: " << e.what() << "\n(bureauctl help lists the commands)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "bureauctl: " << e.what() << '\n';
        return 1;
    }
}
