#include "ward/rows_as_read.h"

#include <cmath>
#include <optional>

#include "platform/automation/convert.h"
#include "platform/automation/errors.h"
#include "platform/packet/packet_variant.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {
namespace {

constexpr const char* kChanged = "已被他人修改，请重新读取后再保存！";
constexpr const char* kGone = "已被他人删除，请重新读取后再保存！";

// The session stores an empty text as null, as Oracle does.
bool IsEmpty(const Value& v) { return v.isNull() || (v.kind() == Value::Kind::Text && v.text().empty()); }

std::optional<double> Number(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Integer: return static_cast<double>(v.integer());
        case Value::Kind::Double: return v.real();
        case Value::Kind::Decimal: return TryStrToFloat(v.decimal().text);
        default: return std::nullopt;
    }
}

// A stored value and the packet's value of the same column. Numbers compare
// by value whatever form each side has (25, 25.0, "25.0000"), dates to the
// millisecond (the precision of a packet's dates).
bool SameValue(const Value& stored, const Value& read) {
    if (IsEmpty(stored) || IsEmpty(read)) return IsEmpty(stored) && IsEmpty(read);
    const auto a = Number(stored), b = Number(read);
    if (a && b) return *a == *b;
    if (stored.kind() == Value::Kind::Date && read.kind() == Value::Kind::Date)
        return std::llround(stored.date().days * 86'400'000.0) == std::llround(read.date().days * 86'400'000.0);
    return stored == read;
}

// Whether every column of the locked row that the packet carries still holds
// the value the client read.
bool Unchanged(db::Query& locked, packet::ClientDataSet& delta) {
    for (int i = 0; i < locked.fieldCount(); ++i) {
        const db::Field& column = locked.field(i);
        const packet::DataField* read = delta.findField(column.name());
        if (read && !read->definition().isNested() && !SameValue(column.asValue(), read->value())) return false;
    }
    return true;
}

}  // namespace

void LockRowsAsRead(TPublicServer& server, const VARIANT& changes, const RowsAsRead& rows) {
    if (changes.vt == VT_NULL || changes.vt == VT_EMPTY) return;
    packet::ClientDataSet& delta = server.cdsTmp;
    delta.close();
    delta.load(packet::FromVariant(changes));
    db::Query& locked = server.qryTmp;
    for (delta.first(); !delta.eof(); delta.next()) {
        // The old values of a modified pair, or a deleted row.
        const packet::RowState state = delta.rowState();
        if (state != packet::RowState::Original && state != packet::RowState::Deleted) continue;

        SetStatement(locked, rows.lockStatement);
        db::Parameters& key = locked.params();
        for (std::size_t i = 0; i < key.size(); ++i) key[i].setValue(delta.fieldByName(key[i].name()).value());
        locked.open();
        if (locked.isEmpty()) throw Error(rows.rowName(delta) + kGone);
        if (!Unchanged(locked, delta)) throw Error(rows.rowName(delta) + kChanged);
    }
}

}  // namespace oriel
