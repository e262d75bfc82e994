// WriteActionLog: the one writer of action-log rows. Every correction of an
// admission record calls it inside its own open transaction, so the row is
// kept or dropped together with the change it describes.
#pragma once

#include <string_view>

#include "platform/automation/bstr.h"
#include "server/com/interfaces.h"

namespace oriel {

class TPublicServer;

// Inserts one row (ActTm = the database clock). A failed insert leaves
// "写操作日志时出错" in `Error` and is not thrown: the caller tests `Error`
// and abandons its change. Only a connection that cannot be opened escapes,
// as an exception at the call.
void WriteActionLog(TPublicServer& server, LONG32 ActStf, std::string_view ActCode, LONG32 DepID, LONG32 BedID,
                    LONG32 PatID, std::string_view Dspt, BSTR* Error);

inline constexpr const char* kActionLogFailed = "写操作日志时出错";

}  // namespace oriel
