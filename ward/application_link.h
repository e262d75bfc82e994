// The record events of the provider dspMain that tie a transfer bill to the
// material application bill it was made from (MATTRANP.RELABILL names the
// application bill, MATAPLP.RELBILL the transfer bill made from it).
//
// A transfer bill inserted in state 0 with RELABILL > 0 sets its application
// bill to state 20 with RELBILL = the new bill's number; one deleted in state
// 0 sets it back to state 0 with RELBILL emptied. Modifications and line
// records change nothing here.
//
// The application bill changes only once the bill's own statement has
// succeeded: before it, the application bill is checked (and, for an insert,
// locked) and its number kept in the object's relatedBillId; after it, the
// application bill is written. So a bill whose own insert or delete fails
// leaves its application bill as it was, also in a save that allows errors
// (the session undoes only the failed statement, not what an event ran
// before it). A delete unlinks the application bill only while it still
// names this transfer bill. An application bill already made into another
// transfer bill is not taken over: the insert fails with
// "申请单:<n> 已生成调拨单:<m>，不能重复引用!!".
#pragma once

#include "platform/packet/client_dataset.h"
#include "platform/packet/provider.h"

namespace oriel {

class TPublicServer;

// BeforeUpdateRecord: never sets `applied`; the provider stores the record.
void dspMainBeforeUpdateRecord(TPublicServer& server, packet::ClientDataSet& delta, packet::UpdateKind kind,
                               bool& applied);
// AfterUpdateRecord: called only when the record's own statement succeeded.
void dspMainAfterUpdateRecord(TPublicServer& server, packet::ClientDataSet& delta, packet::UpdateKind kind);

}  // namespace oriel
