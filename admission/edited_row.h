// One record a ward client edited, as its client dataset sends it: a change
// packet holding the record's old values followed by its new values, in
// which only the fields the client changed carry a value (a field cleared
// by the client is marked changed to null).
//
// The corrections that take such a packet save only what the client
// changed: a field nobody touched keeps whatever the database holds, so a
// field null on both records stays null, and two clerks editing different
// fields of one patient do not undo each other's work.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/automation/variant.h"
#include "platform/packet/client_dataset.h"
#include "server/com/interfaces.h"

namespace oriel {

// A packet that is not one edited record.
class EditedRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the client passed a packet at all (Null and Empty say "unchanged").
bool PacketPassed(const VARIANT& packet);

// Loads `packet` into `cds` and leaves the cursor on the old values. A
// packet that holds anything but exactly one modified record (a plain data
// packet, an inserted or deleted row, two edited rows) is refused with
// EditedRowError; one that cannot be read throws the packet's own error.
void LoadEditedRow(packet::ClientDataSet& cds, const VARIANT& packet);

// Whether the client changed the field (also to null); false for a field
// the packet does not have. Moves the cursor to the new values.
bool FieldChanged(packet::ClientDataSet& cds, std::string_view name);

// "A=:A, B=:B" for those of `names` that the client changed, in that order:
// the assignments of an UPDATE whose parameters ExecDeltaStatement binds
// from the packet. Empty when none changed. Moves the cursor to the new
// values.
std::string ChangedAssignments(packet::ClientDataSet& cds, std::initializer_list<const char*> names);

// A key of the old values as a 32-bit integer. A key that is missing, null
// or not a whole number throws EditedRowError: it is never used as text.
LONG32 OldKey(packet::ClientDataSet& cds, std::string_view name);

}  // namespace oriel
