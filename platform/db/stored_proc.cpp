#include "platform/db/stored_proc.h"

#include <libpq-fe.h>

#include <algorithm>

#include "platform/db/binding.h"
#include "platform/db/column.h"
#include "platform/db/names.h"
#include "platform/db/pg_types.h"

namespace oriel::db {
namespace {

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(sep, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

bool isOutput(ParamDirection d) { return d == pdOutput || d == pdInputOutput; }

// A name the catalog does not know, as a quoted (schema.)name: the caller's
// text never becomes SQL, and the server still reports the routine missing
// in its own words. Lower case, as the server folds an unquoted name.
std::string quotedRoutineName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '.') out += "\".\"";
        else if (c == '"') out += "\"\"";
        else out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out + "\"";
}

// Arguments that take a position in the call (TABLE columns do not).
std::vector<const RoutineArgument*> callArguments(const RoutineSignature& s) {
    std::vector<const RoutineArgument*> out;
    for (const auto& a : s.arguments)
        if (a.mode != 't') out.push_back(&a);
    return out;
}

// The routine the parameters fit: the one with as many arguments as there
// are parameters, else one that can take them with defaults, else the first.
const RoutineSignature* choose(const std::vector<RoutineSignature>& candidates, std::size_t count) {
    const RoutineSignature* fallback = candidates.empty() ? nullptr : &candidates.front();
    for (const auto& s : candidates)
        if (callArguments(s).size() == count) return &s;
    for (const auto& s : candidates) {
        auto n = callArguments(s).size();
        if (n > count && n - count <= static_cast<std::size_t>(s.defaults)) return &s;
    }
    return fallback;
}

}  // namespace

const std::vector<RoutineSignature>& Connection::routines(const std::string& name) {
    std::string key;
    for (char c : name) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (auto it = routines_.find(key); it != routines_.end()) return it->second;

    std::string schema, routine = name;
    if (auto dot = name.find('.'); dot != std::string::npos) {
        schema = name.substr(0, dot);
        routine = name.substr(dot + 1);
    }
    static const std::string sql =
        "SELECT quote_ident(n.nspname) || '.' || quote_ident(p.proname), p.prokind, p.proretset, "
        "p.prorettype = 'pg_catalog.void'::pg_catalog.regtype, p.pronargdefaults, "
        "coalesce(array_to_string(p.proargmodes, ''), ''), "
        "coalesce(array_to_string(p.proargnames, chr(31), ''), ''), "
        "(SELECT string_agg(pg_catalog.format_type(a.t, NULL), chr(31) ORDER BY a.o) "
        "   FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY AS a(t, o)), "
        "(SELECT string_agg(CASE WHEN ty.typtype = 'p' THEN 'p' ELSE '-' END, '' ORDER BY a.o) "
        "   FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY AS a(t, o) "
        "   JOIN pg_catalog.pg_type ty ON ty.oid = a.t) "
        "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
        "WHERE lower(p.proname) = lower($1) AND CASE WHEN $2 = '' THEN pg_catalog.pg_function_is_visible(p.oid) "
        "ELSE lower(n.nspname) = lower($2) END ORDER BY p.oid";
    std::vector<BoundParam> params(2);
    for (auto& p : params) p.null = false, p.oid = pg::kText;
    params[0].data = routine;
    params[1].data = schema;
    PgResultPtr r = run(sql, params);

    std::vector<RoutineSignature> found;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        auto cell = [&](int c) { return std::string_view(PQgetvalue(r.get(), row, c)); };
        RoutineSignature s;
        s.callName = cell(0);
        s.kind = cell(1).empty() ? 'f' : cell(1)[0];
        s.returnsSet = cell(2) == "t";
        s.returnsVoid = cell(3) == "t";
        s.defaults = std::atoi(PQgetvalue(r.get(), row, 4));
        std::string modes(cell(5));
        auto names = split(cell(6), '\x1f');
        auto types = split(cell(7), '\x1f');
        std::string pseudo(cell(8));
        if (modes.empty()) modes.assign(types.size(), 'i');
        for (std::size_t i = 0; i < types.size(); ++i) {
            RoutineArgument a;
            a.name = i < names.size() ? names[i] : "";
            a.mode = i < modes.size() ? modes[i] : 'i';
            a.type = types[i];
            a.pseudoType = i < pseudo.size() && pseudo[i] == 'p';
            s.arguments.push_back(std::move(a));
        }
        found.push_back(std::move(s));
    }
    if (found.empty()) {
        // Not cached: the routine may be created later in this session.
        static const std::vector<RoutineSignature> none;
        return none;
    }
    return routines_[key] = std::move(found);
}

StoredProc::StoredProc(Connection& connection, std::string name) : Dataset(connection, std::move(name)) {
    floats = true;
}

void StoredProc::setProcedureName(std::string name) {
    close();
    procedureName_ = std::move(name);
}

PgResultPtr StoredProc::call() {
    Connection& conn = connectionOrFail();
    conn.prepareForStatement();
    Parameters& list = params();
    std::vector<Parameter*> args;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].direction() != pdReturnValue) args.push_back(&list[i]);

    const RoutineSignature* sig = choose(conn.routines(procedureName_), args.size());
    signature_ = sig ? *sig : RoutineSignature{};
    known_ = sig != nullptr;
    std::vector<BoundParam> binds;
    std::string sql;
    auto bind = [&](const Parameter& p, const RoutineArgument* a) {
        binds.push_back(bindValue(p.value(), p.dataType()));
        std::string marker = "$" + std::to_string(binds.size());
        return a && !a->pseudoType ? "CAST(" + marker + " AS " + a->type + ")" : marker;
    };
    if (!sig) {
        // Let the server say what is wrong with the name.
        std::string list;
        for (auto* p : args)
            if (p->direction() != pdOutput) list += (list.empty() ? "" : ", ") + bind(*p, nullptr);
        sql = "SELECT * FROM " + quotedRoutineName(procedureName_) + "(" + list + ")";
    } else {
        auto positions = callArguments(*sig);
        if (args.size() > positions.size())
            throw DatabaseError("wrong number or types of arguments in call to '" + procedureName_ + "'");
        std::string list;
        const bool procedure = sig->kind == 'p';
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const RoutineArgument& a = *positions[k];
            std::string item;
            if (a.mode == 'o') {
                if (!procedure) continue;  // a function's OUT arguments are its result
                item = "CAST(NULL AS " + a.type + ")";
            } else if (k < args.size()) {
                item = bind(*args[k], &a);
            } else {
                break;  // the rest take their defaults
            }
            list += (list.empty() ? "" : ", ") + item;
        }
        if (procedure) sql = "CALL " + sig->callName + "(" + list + ")";
        else if (sig->returnsVoid) sql = "SELECT " + sig->callName + "(" + list + ")";
        else sql = "SELECT * FROM " + sig->callName + "(" + list + ")";
    }
    if (commandTimeout > 0) return executeWithTimeout(conn, sql, binds);
    return execute(sql, binds);
}

// Inside a transaction the setting and its reset run under the transaction's
// savepoints like any statement, so a rollback cannot leave the time-out on
// the session. The session stays open from the setting to the call even when
// keep-connection is off (a reconnect in between would lose the setting).
PgResultPtr StoredProc::executeWithTimeout(Connection& conn, const std::string& sql, std::vector<BoundParam>& binds) {
    constexpr long long kMaxMilliseconds = 2'147'483'647;  // the server's limit
    const long long ms = std::min(static_cast<long long>(commandTimeout) * 1000, kMaxMilliseconds);
    struct Session {
        Connection& conn;
        bool keep;
        ~Session() {
            try {
                conn.executeDirect("RESET statement_timeout");
            } catch (...) {
                // The session is gone or its transaction broken: nothing of
                // the setting outlives either.
            }
            conn.keepConnection_ = keep;
        }
    } session{conn, conn.keepConnection_};
    conn.keepConnection_ = true;
    conn.executeDirect("SET statement_timeout = " + std::to_string(ms));
    return execute(sql, binds);
}

void StoredProc::readOutputs(const PGresult* r) {
    if (!known_ || PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) == 0) return;
    Parameters& list = params();
    auto cell = [&](int column, FieldType declared) {
        if (PQgetisnull(r, 0, column)) return Value();
        unsigned oid = PQftype(r, column);
        ColumnType t = columnType(oid, PQfmod(r, column), floats);
        return convertToType(cellValue(std::string_view(PQgetvalue(r, 0, column), PQgetlength(r, 0, column)), t.type),
                             declared);
    };
    std::vector<Parameter*> args;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].direction() != pdReturnValue) args.push_back(&list[i]);

    int column = 0;
    std::size_t position = 0;
    bool anyOut = false;
    for (const auto& a : signature_.arguments) {
        if (a.mode == 't') continue;
        const std::size_t k = position++;
        if (a.mode != 'o' && a.mode != 'b') continue;
        anyOut = true;
        if (column >= PQnfields(r)) break;
        Parameter* target = nullptr;
        if (!a.name.empty())
            for (auto* p : args)
                if (isOutput(p->direction()) && sameName(p->name(), a.name)) { target = p; break; }
        if (!target && k < args.size() && isOutput(args[k]->direction())) target = args[k];
        if (target) target->setValue(cell(column, target->dataType()));
        ++column;
    }
    if (!anyOut && signature_.kind != 'p' && !signature_.returnsVoid && !signature_.returnsSet && PQnfields(r) >= 1) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].direction() == pdReturnValue) list[i].setValue(cell(0, list[i].dataType()));
    }
}

void StoredProc::open() {
    close();
    IdleRelease release{*this};
    PgResultPtr r = call();
    readOutputs(r.get());
    // Only a set-returning function yields rows; the row of a procedure's or
    // function's output arguments is not a result set, as on Oracle.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || (known_ && !signature_.returnsSet)) failNoResultSet();
    openOn(std::move(r));
}

void StoredProc::execProc() {
    close();
    IdleRelease release{*this};
    PgResultPtr r = call();
    readOutputs(r.get());
}

}  // namespace oriel::db
