// Saving a client's edits over rows that others may have changed since the
// client read them. Before the statements of a change packet run, every row
// the packet changes or deletes is locked by the key it had when it was read
// (SELECT ... FOR UPDATE) and its stored values are compared with the
// packet's old values. A row that is gone, or that differs in any column the
// packet carries, fails the save with a message naming the row; otherwise the
// row stays locked until the caller's transaction ends, so nobody changes it
// between the check and the statements.
#pragma once

#include <string>

#include "platform/automation/variant.h"
#include "platform/packet/client_dataset.h"

namespace oriel {

class TPublicServer;

struct RowsAsRead {
    // Locks one row by ":NAME" markers, each bound to the old value of the
    // packet field of that name.
    const char* lockStatement;
    // How a message names the row, from the packet's old values.
    std::string (*rowName)(packet::ClientDataSet& delta);
};

// Checks and locks the changed and deleted rows of `changes` (a change
// packet, or null for none) on the server's qryTmp, walking it in cdsTmp,
// inside the caller's transaction. Throws the refusal (or a failure to load
// the packet or to lock) for the caller's guard.
void LockRowsAsRead(TPublicServer& server, const VARIANT& changes, const RowsAsRead& rows);

}  // namespace oriel
