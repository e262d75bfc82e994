// Applying a change packet: one generated statement per changed row, run on
// the dataset's connection, with the update events and the error count.
#include "platform/packet/provider.h"

#include "platform/db/connection.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/query.h"
#include "platform/packet/sql_names.h"

#include <memory>
#include <unordered_map>

namespace oriel::packet {

inline constexpr const char* kErrorField = "ERROR_MESSAGE";
inline constexpr const char* kRecordChanged = "Record not found or changed by another user";
inline constexpr const char* kTooManyRecords = "Update affected more than 1 record.";

namespace {

// Statement text with its values; each value is bound to its own marker.
struct Statement {
    std::string text;
    std::vector<Value> values;
    void bind(const Value& v) {
        values.push_back(v);
        text += ":P" + std::to_string(values.size());
    }
};

bool comparable(FieldType t) {
    return t != FieldType::Nested && t != FieldType::Binary && t != FieldType::Memo && t != FieldType::Graphic;
}

bool nullInDatabase(const Value& v) {
    // The session stores an empty string as NULL, as Oracle does.
    return v.isNull() || (v.kind() == Value::Kind::Text && v.text().empty());
}

std::vector<Field> withErrorField(const std::vector<Field>& fields) {
    std::vector<Field> out = fields;
    for (auto& f : out)
        if (f.isNested()) f.fields = withErrorField(f.fields);
    Field e;
    e.name = kErrorField;
    for (int n = 1; findField(out, e.name); ++n) e.name = std::string(kErrorField) + "_" + std::to_string(n);
    e.type = FieldType::String;
    e.providerFlags = 0;
    out.push_back(std::move(e));
    return out;
}

// A row of the change packet as a row of the error packet.
Row errorRow(const Row& row, const std::string& message) {
    Row out = row;
    const bool has = !message.empty();
    out.values.push_back(has ? Value(message) : Value());
    if (out.state == RowState::Modified) out.changed.push_back(has);
    for (auto& list : out.details)
        for (auto& child : list) child = errorRow(child, "");
    return out;
}

Row withoutDetails(const Row& row) {
    Row out;
    out.state = row.state;
    out.values = row.values;
    out.changed = row.changed;
    return out;
}

}  // namespace

class Provider::Resolver {
public:
    Resolver(Provider& root, db::Connection& connection, int maxErrors)
        : root_(root), connection_(connection), maxErrors_(maxErrors) {}

    int errors = 0;
    bool stopped = false;
    bool aborted = false;

    // Applies the changes of one level; false once the apply must stop.
    bool applyLevel(Provider* level, const std::vector<Field>& fields, std::vector<Row>& rows,
                    std::vector<Row>& errorRows) {
        const auto nested = nestedFieldPositions(fields);
        for (std::size_t i = 0; i < rows.size();) {
            const RowState state = rows[i].state;
            std::size_t span = 1;
            bool own = true;
            UpdateKind kind = UpdateKind::Insert;
            switch (state) {
                case RowState::Original:
                    if (i + 1 >= rows.size() || rows[i + 1].state != RowState::Modified)
                        throw PacketError("an original row (RowState 1) is not followed by its modified row (RowState 8)");
                    kind = UpdateKind::Modify;
                    span = 2;
                    break;
                case RowState::Inserted: kind = UpdateKind::Insert; break;
                case RowState::Deleted: kind = UpdateKind::Delete; break;
                case RowState::Modified:
                    throw PacketError("a modified row (RowState 8) without its original row (RowState 1) before it");
                default: own = false; break;  // only its nested rows changed
            }
            // Nested changes: on either row of a modified pair (normally the first).
            std::vector<std::vector<Row>> detailErrors(nested.size());
            const auto details = [&] {
                for (std::size_t k = 0; k < span; ++k)
                    if (!applyDetails(level, fields, nested, rows[i + k], detailErrors)) return false;
                return true;
            };
            bool go = true;
            if (own && kind == UpdateKind::Delete) go = details();
            std::string message;
            Outcome outcome = Outcome::Applied;
            if (go && own) outcome = applyOwn(level, fields, kind, rows, i, message);
            if (go && outcome == Outcome::Applied && kind != UpdateKind::Delete) go = details();

            const bool failed = outcome != Outcome::Applied;
            bool anyDetailError = false;
            for (const auto& d : detailErrors) anyDetailError = anyDetailError || !d.empty();
            if (failed) {
                // The row failed: it goes back whole, nested changes included.
                for (std::size_t k = 0; k < span; ++k) errorRows.push_back(errorRow(rows[i + k], message));
            } else if (anyDetailError) {
                for (std::size_t k = 0; k < span; ++k) {
                    Row r = errorRow(withoutDetails(rows[i + k]), "");
                    if (k == 0) r.details = std::move(detailErrors);
                    errorRows.push_back(std::move(r));
                }
            }
            if (outcome == Outcome::Aborted) aborted = true;
            if (!go || stopped || aborted) return false;
            i += span;
        }
        return true;
    }

private:
    enum class Outcome { Applied, Failed, Aborted };

    bool applyDetails(Provider* level, const std::vector<Field>& fields, const std::vector<std::size_t>& nested,
                      Row& carrier, std::vector<std::vector<Row>>& detailErrors) {
        for (std::size_t k = 0; k < carrier.details.size() && k < nested.size(); ++k) {
            const Field& nf = fields[nested[k]];
            Provider* detail = level ? level->detailFor(nf.name) : nullptr;
            if (!applyLevel(detail, nf.fields, carrier.details[k], detailErrors[k])) return false;
        }
        return true;
    }

    Outcome applyOwn(Provider* level, const std::vector<Field>& fields, UpdateKind kind, std::vector<Row>& rows,
                     std::size_t at, std::string& message) {
        Row* original = kind == UpdateKind::Modify ? &rows[at] : nullptr;
        Row& row = kind == UpdateKind::Modify ? rows[at + 1] : rows[at];
        if (batch_) {
            // Collecting: whatever goes wrong ends the batch, not the change.
            if (!level) throw DataSetError("no table is known for these nested rows");
            execute(*level, level->tableName(), fields, kind, original, row, false);
            return Outcome::Applied;
        }
        std::unique_ptr<ClientDataSet> view;
        const auto deltaView = [&]() -> ClientDataSet& {
            if (!view) view = makeView(level, fields, original, row);
            return *view;
        };
        bool keysOnly = false;
        for (int attempt = 0;; ++attempt) {
            std::string table;
            try {
                if (!level) throw DataSetError("no table is known for these nested rows");
                table = level->tableName();
                bool applied = false;
                if (root_.events.beforeUpdateRecord) {
                    root_.events.beforeUpdateRecord(table, deltaView(), kind, applied);
                    takeBack(*view, row);
                }
                if (!applied) execute(*level, table, fields, kind, original, row, keysOnly);
                if (root_.events.afterUpdateRecord) root_.events.afterUpdateRecord(table, deltaView(), kind);
                return Outcome::Applied;
            } catch (const std::exception& e) {
                ErrorResponse response = ErrorResponse::Skip;
                if (root_.events.onUpdateError) response = root_.events.onUpdateError(e, deltaView(), kind);
                if (response == ErrorResponse::Ignore) return Outcome::Applied;
                if (attempt == 0 && response == ErrorResponse::Merge) {
                    keysOnly = true;
                    continue;
                }
                if (attempt == 0 && response == ErrorResponse::Correct) {
                    takeBack(deltaView(), row);
                    continue;
                }
                message = e.what();
                ++errors;
                if (response == ErrorResponse::Abort) return Outcome::Aborted;
                if (maxErrors_ >= 0 && errors > maxErrors_) stopped = true;
                return Outcome::Failed;
            }
        }
    }

    std::unique_ptr<ClientDataSet> makeView(Provider* level, const std::vector<Field>& fields, const Row* original,
                                            const Row& row) {
        Packet p;
        p.fields = fields;
        p.params = {{kDeltaParam, "1"}};
        if (original) p.rows.push_back(withoutDetails(*original));
        p.rows.push_back(withoutDetails(row));
        auto view = std::make_unique<ClientDataSet>(level ? level->name() : root_.name());
        view->load(std::move(p));
        if (original) view->next();
        return view;
    }

    // New values a handler set on the view (setNewValue) become the change's.
    static void takeBack(ClientDataSet& view, Row& row) {
        Packet now = view.data();
        Row& back = now.rows.back();
        row.values = std::move(back.values);
        row.changed = std::move(back.changed);
    }

    void execute(Provider& level, const std::string& table, const std::vector<Field>& fields, UpdateKind kind,
                 const Row* original, const Row& row, bool keysOnly) {
        const auto flags = [&](std::size_t i) { return level.limitFlags(fields[i].name, fields[i].providerFlags); };
        Statement s;
        if (kind == UpdateKind::Insert) {
            std::vector<std::size_t> written;
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (!fields[i].isNested() && (flags(i) & pfInUpdate) && !row.values[i].isNull()) written.push_back(i);
            if (written.empty()) {
                s.text = "INSERT INTO " + table + " DEFAULT VALUES";
            } else {
                s.text = "INSERT INTO " + table + " (";
                for (std::size_t k = 0; k < written.size(); ++k)
                    s.text += (k ? ", " : "") + columnIdentifier(fields[written[k]].name);
                s.text += ") VALUES (";
                for (std::size_t k = 0; k < written.size(); ++k) {
                    if (k) s.text += ", ";
                    s.bind(row.values[written[k]]);
                }
                s.text += ")";
            }
            if (batch_) {
                batch_->statements.push_back(load(s).batchStatement());
                batch_->guarded.push_back(false);
                return;
            }
            run(s);
            return;
        }
        const Row& old = kind == UpdateKind::Modify ? *original : row;
        if (kind == UpdateKind::Modify) {
            s.text = "UPDATE " + table + " SET ";
            bool any = false;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].isNested() || !(flags(i) & pfInUpdate) || !row.changed[i]) continue;
                if (any) s.text += ", ";
                s.text += columnIdentifier(fields[i].name) + " = ";
                s.bind(row.values[i]);
                any = true;
            }
            if (!any) return;  // nothing this provider writes has changed
        } else {
            s.text = "DELETE FROM " + table;
        }
        // The row is found by its old values; a condition that matches more
        // than one row changes none (the count guard), so one change never
        // spreads to other rows.
        const int whereFlag = keysOnly ? pfInKey : pfInWhere;
        const auto where = [&](Statement& into) {
            bool any = false;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!comparable(fields[i].type) || !(flags(i) & whereFlag)) continue;
                into.text += any ? " AND " : "";
                into.text += columnIdentifier(fields[i].name);
                if (nullInDatabase(old.values[i])) {
                    into.text += " IS NULL";
                } else {
                    into.text += " = ";
                    into.bind(old.values[i]);
                }
                any = true;
            }
            if (!any) throw DataSetError("Unable to find record. No key specified");
        };
        s.text += " WHERE ";
        where(s);
        s.text += " AND (SELECT COUNT(*) FROM " + table + " WHERE ";
        where(s);
        s.text += ") = 1";
        if (batch_) {
            batch_->statements.push_back(load(s).batchStatement());
            batch_->guarded.push_back(true);
            return;
        }
        if (run(s) > 0) return;
        Statement count;
        count.text = "SELECT COUNT(*) FROM " + table + " WHERE ";
        where(count);
        db::Query& q = load(count);
        q.open();
        const auto matches = q.field(0).asLargeInt();
        q.close();
        throw DataSetError(matches > 1 ? kTooManyRecords : kRecordChanged);
    }

    // One query per statement text: rows of one shape share a text, so its
    // markers are parsed and its dialect rewritten once per apply, not per
    // row. Past kMaxStatements texts (rows that differ in their nulls) the
    // rest share one query that takes each text in turn.
    db::Query& load(const Statement& s) {
        static constexpr std::size_t kMaxStatements = 32;
        db::Query* found = nullptr;
        if (auto at = statements_.find(s.text); at != statements_.end()) {
            found = at->second.get();
        } else if (statements_.size() < kMaxStatements) {
            auto& q = statements_[s.text] = std::make_unique<db::Query>(connection_, root_.name());
            q->sql().setText(s.text);
            found = q.get();
        } else {
            if (!spare_) spare_ = std::make_unique<db::Query>(connection_, root_.name());
            spare_->close();
            spare_->sql().setText(s.text);
            found = spare_.get();
        }
        db::Query& q = *found;
        q.close();
        auto& params = q.params();
        for (std::size_t k = 0; k < s.values.size(); ++k) params[k].setValue(s.values[k]);
        return q;
    }

    std::int64_t run(const Statement& s) { return load(s).execSql(); }

public:
    // Batch mode: statements are collected, not run (runBatch sends them).
    struct Batch {
        std::vector<db::BatchStatement> statements;
        std::vector<bool> guarded;  // an UPDATE or DELETE: exactly one row or the change failed
    };
    void collectInto(Batch* batch) { batch_ = batch; }

private:
    Batch* batch_ = nullptr;
    Provider& root_;
    db::Connection& connection_;
    std::unordered_map<std::string, std::unique_ptr<db::Query>> statements_;
    std::unique_ptr<db::Query> spare_;
    int maxErrors_;
};

// Most packets apply without an error: their statements go to the database in
// one pipelined round trip (Connection::runBatch), not one round trip and one
// savepoint each. Only where no handler must see each change as it is
// applied. The batch is all or nothing: a statement that fails, or an UPDATE
// or DELETE that does not find exactly its row, undoes the whole batch and
// the packet is applied change by change as below, so that errors, their
// count and the handlers' responses are what they always are. False when the
// packet was not applied as a batch (nothing of it then remains).
bool Provider::applyAsBatch(db::Connection& connection, Packet& work) {
    if (events.beforeUpdateRecord || events.afterUpdateRecord) return false;
    Resolver::Batch batch;
    {
        Resolver collector(*this, connection, -1);
        collector.collectInto(&batch);
        std::vector<Row> unused;
        try {
            collector.applyLevel(this, work.fields, work.rows, unused);
        } catch (const std::exception&) {
            return false;  // a change that cannot be written: the slow path says which, and how
        }
    }
    if (batch.statements.empty()) return true;
    std::vector<std::int64_t> counts;
    if (!connection.runBatch(batch.statements, counts)) return false;
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (batch.guarded[i] && counts[i] != 1) {
            connection.undoBatch();
            return false;
        }
    return true;
}

ApplyResult Provider::applyUpdates(const Packet& delta, int maxErrors) {
    if (!dataset_) missingDataSet();
    if (events.beforeApplyUpdates) events.beforeApplyUpdates(*this, delta);
    db::Connection& connection = dataset_->connection();
    Packet work = delta;  // handlers may correct values
    Resolver resolver(*this, connection, maxErrors);
    std::vector<Row> errorRows;
    if (!connection.connected()) connection.open();
    const bool own = !connection.inTransaction();
    if (own) connection.beginTrans();
    try {
        if (!applyAsBatch(connection, work)) resolver.applyLevel(this, work.fields, work.rows, errorRows);
    } catch (...) {
        // The first error is the one the caller hears of: a rollback that
        // fails as well (a lost connection) does not replace it.
        if (own && connection.inTransaction()) {
            try {
                connection.rollbackTrans();
            } catch (...) {
            }
        }
        throw;
    }
    if (own) {
        if (!resolver.aborted && (maxErrors < 0 || resolver.errors <= maxErrors)) connection.commitTrans();
        else connection.rollbackTrans();
    }
    ApplyResult result;
    result.errorCount = resolver.errors;
    result.errors.fields = withErrorField(work.fields);
    result.errors.params = {{kDeltaParam, "1"}};
    result.errors.rows = std::move(errorRows);
    return result;
}

}  // namespace oriel::packet
