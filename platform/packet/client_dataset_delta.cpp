// The client dataset, its changes as a packet: the delta in change order,
// the change count, merging the changes into the data, and the records as a
// data packet.
#include "platform/packet/client_dataset.h"

#include "platform/packet/client_dataset_records.h"

#include <algorithm>

namespace oriel::packet {

using detail::Level;
using detail::Record;
using detail::visible;

namespace {

// A record as a row: the visible records of a data packet, or every row of a
// change packet as it was loaded.
Row asRow(const Record& rec, const std::vector<Field>& fields, bool changePacket) {
    Row row;
    row.state = changePacket ? rec.state : RowState::Plain;
    row.values = rec.values;
    row.changed = rec.changed;
    if (!rec.details.empty()) {
        const auto nested = nestedFieldPositions(fields);
        row.details.resize(nested.size());
        for (std::size_t k = 0; k < nested.size(); ++k)
            for (const auto& child : rec.details[k].records)
                if (visible(*child)) row.details[k].push_back(asRow(*child, fields[nested[k]].fields, changePacket));
    }
    return row;
}

// A deleted row takes its nested rows with it: every nested row that exists
// in the database (not inserted since loading) goes as deleted; the provider
// deletes nested rows before their master.
Row deletedRow(const Record& rec, const std::vector<Field>& fields) {
    Row row;
    row.state = RowState::Deleted;
    row.values = rec.state == RowState::Modified ? rec.original : rec.values;
    if (!rec.details.empty()) {
        const auto nested = nestedFieldPositions(fields);
        row.details.resize(nested.size());
        for (std::size_t k = 0; k < nested.size(); ++k)
            for (const auto& child : rec.details[k].records)
                if (child->state != RowState::Inserted)
                    row.details[k].push_back(deletedRow(*child, fields[nested[k]].fields));
    }
    return row;
}

bool anyRows(const std::vector<std::vector<Row>>& details) {
    for (const auto& d : details)
        if (!d.empty()) return true;
    return false;
}

void emitChanges(const Level& level, const std::vector<Field>& fields, std::vector<Row>& out,
                 std::vector<ChangeLogEntry>* log);

std::vector<std::vector<Row>> changedDetails(const Record& rec, const std::vector<Field>& fields) {
    std::vector<std::vector<Row>> out;
    if (rec.details.empty()) return out;
    const auto nested = nestedFieldPositions(fields);
    out.resize(nested.size());
    for (std::size_t k = 0; k < nested.size(); ++k)
        emitChanges(rec.details[k], fields[nested[k]].fields, out[k], nullptr);
    if (!anyRows(out)) out.clear();
    return out;
}

void emitChanges(const Level& level, const std::vector<Field>& fields, std::vector<Row>& out,
                 std::vector<ChangeLogEntry>* log) {
    for (const Record* rec : level.log) {
        const int position = static_cast<int>(out.size()) + 1;
        if (rec->deleted) {
            out.push_back(deletedRow(*rec, fields));
            if (log) log->push_back({position, 0, RowState::Deleted});
        } else if (rec->state == RowState::Inserted) {
            Row row;
            row.state = RowState::Inserted;
            row.values = rec->values;
            row.details = changedDetails(*rec, fields);
            out.push_back(std::move(row));
            if (log) log->push_back({position, 0, RowState::Inserted});
        } else if (rec->state == RowState::Modified) {
            Row modified;
            modified.state = RowState::Modified;
            modified.values.resize(fields.size());
            modified.changed.assign(fields.size(), false);
            bool any = false;
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (!fields[i].isNested() && rec->values[i] != rec->original[i]) {
                    modified.values[i] = rec->values[i];
                    modified.changed[i] = true;
                    any = true;
                }
            // Nested changes travel in the first row of the pair, where a
            // reader standing on the old values finds them.
            Row original{RowState::Original, rec->original, {}, changedDetails(*rec, fields)};
            if (!any && original.details.empty()) continue;  // edited back to what it was
            out.push_back(std::move(original));
            out.push_back(std::move(modified));
            if (log) log->push_back({position + 1, position, RowState::Modified});
        } else {
            Row row;
            row.state = RowState::DetailUpdates;
            row.values = rec->values;
            row.details = changedDetails(*rec, fields);
            if (row.details.empty()) continue;  // its nested changes cancelled each other out
            out.push_back(std::move(row));
            if (log) log->push_back({position, 0, RowState::DetailUpdates});
        }
    }
}

void mergeLevel(Level& level) {
    auto& recs = level.records;
    recs.erase(std::remove_if(recs.begin(), recs.end(), [](const auto& r) { return r->deleted; }), recs.end());
    for (auto& rec : recs) {
        rec->state = RowState::Plain;
        rec->original.clear();
        rec->logged = false;
        rec->detailsChanged = false;
        for (auto& d : rec->details) mergeLevel(d);
    }
    level.log.clear();
    level.deleted = 0;
}

}  // namespace

Packet ClientDataSet::delta() const {
    requireActive();
    if (changePacket_) throw DataSetError(name_ + ": a change packet has no changes of its own");
    if (parent_) throw DataSetError(name_ + ": the changes of a nested dataset belong to its parent's delta");
    Packet out;
    out.fields = meta_->fields;
    for (const auto& p : meta_->params)
        if (p.name != kChangeLogParam && p.name != kDeltaParam) out.params.push_back(p);
    std::vector<ChangeLogEntry> log;
    emitChanges(*root_, meta_->fields, out.rows, &log);
    out.setParam(kDeltaParam, "1");
    out.setParam(kChangeLogParam, formatChangeLog(log));
    return out;
}

int ClientDataSet::changeCount() const {
    requireActive();
    if (changePacket_ || parent_) return 0;
    std::vector<Row> rows;
    std::vector<ChangeLogEntry> log;
    emitChanges(*root_, meta_->fields, rows, &log);
    return static_cast<int>(log.size());
}

void ClientDataSet::mergeChangeLog() {
    requireData("merge");
    if (parent_) throw DataSetError(name_ + ": the change log of a nested dataset belongs to its parent");
    postPending();
    mergeLevel(*root_);
    first();
    resetChildCursors();
}

Packet ClientDataSet::data() const {
    requireActive();
    if (parent_) throw DataSetError(name_ + ": the data of a nested dataset belongs to its parent");
    Packet out;
    out.fields = meta_->fields;
    out.params = meta_->params;
    for (const auto& rec : root_->records)
        if (visible(*rec)) out.rows.push_back(asRow(*rec, meta_->fields, changePacket_));
    return out;
}

}  // namespace oriel::packet
