/*
 * Checks and reads a client's change packet of one edited record. LoadEditedRow accepts only an
 * Original row followed by a Modified row, and the other helpers then move the cursor: to the
 * first record for old keys, to the last for changed fields.
 */
#include "admission/edited_row.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/packet/packet_variant.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

using packet::ClientDataSet;
using packet::RowState;

// Whole decimal digits with an optional minus sign, nothing else.
bool ParseWhole(std::string_view text, std::int64_t& out) {
    // Blanks and control characters around the number are allowed; from_chars itself refuses a
    // leading plus sign.
    text = TrimBlanksAndControls(text);
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, out);
    // Both checks are needed: from_chars stops at the first non-digit without an error, so "12a"
    // passes only without stop == end, and a number too large for 64 bits reports
    // result_out_of_range.
    return failure == std::errc() && stop == end;
}

}  // namespace

bool PacketPassed(const VARIANT& packet) {
    // A by-reference variant is followed to the one it points at; a null pointer counts as not
    // passed.
    if (packet.vt == (VT_BYREF | VT_VARIANT)) return packet.pvarVal && PacketPassed(*packet.pvarVal);
    return packet.vt != VT_NULL && packet.vt != VT_EMPTY;
}

void LoadEditedRow(ClientDataSet& cds, const VARIANT& packet) {
    cds.close();
    cds.load(packet::FromVariant(packet));
    // A count of two alone would also accept two inserted rows, so the row state of each record is
    // checked as well.
    bool onePair = cds.isChangePacket() && cds.recordCount() == 2;
    if (onePair) {
        cds.first();
        onePair = cds.rowState() == RowState::Original;
    }
    if (onePair) {
        cds.next();
        onePair = cds.rowState() == RowState::Modified;
    }
    if (!onePair) {
        cds.close();
        throw EditedRowError("the packet does not hold exactly one edited record");
    }
    cds.first();
}

bool FieldChanged(ClientDataSet& cds, std::string_view name) {
    cds.last();
    packet::DataField* field = cds.findField(name);
    return field && field->isChanged();
}

std::string ChangedAssignments(ClientDataSet& cds, std::initializer_list<const char*> names) {
    std::string list;
    for (const char* name : names) {
        if (!FieldChanged(cds, name)) continue;
        if (!list.empty()) list += ", ";
        list += std::string(name) + "=:" + name;
    }
    return list;
}

LONG32 OldKey(ClientDataSet& cds, std::string_view name) {
    cds.first();
    packet::DataField* field = cds.findField(name);
    const Value value = field ? field->value() : Value();
    std::int64_t key = 0;
    bool whole = false;
    switch (value.kind()) {
        case Value::Kind::Integer:
            key = value.integer();
            whole = true;
            break;
        case Value::Kind::Text: whole = ParseWhole(value.text(), key); break;
        case Value::Kind::Decimal: whole = ParseWhole(value.decimal().text, key); break;
        case Value::Kind::Double:
            // The 4.0e9 bound keeps the cast into int64 defined; the LONG32 check below still
            // refuses values such as 3e9.
            whole = std::trunc(value.real()) == value.real() && std::abs(value.real()) < 4.0e9;
            if (whole) key = static_cast<std::int64_t>(value.real());
            break;
        default: break;
    }
    // Keys are held in 64 bits, so a value such as 2147483648 is refused here instead of wrapping
    // in the cast.
    if (!whole || key < std::numeric_limits<LONG32>::min() || key > std::numeric_limits<LONG32>::max())
        throw EditedRowError("the record's " + std::string(name) + " is no number");
    return static_cast<LONG32>(key);
}

}  // namespace oriel
