// UpdateDataSet's query handles. `pi_Qry` names the query the statements run
// on: a value of 0 or less runs nothing, and a positive value must be one of
// the handles below. Only the scratch queries have a handle: the other
// queries of the object belong to published providers whose statements must
// stay as designed. Any other value is refused as a COM failure
// (E_INVALIDARG) before anything runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/variant.h"

namespace oriel {

namespace db {
class Query;
}
class TPublicServer;

inline constexpr std::int32_t kQryTmpHandle = 1;   // qryTmp, the handle the object's own callers pass
inline constexpr std::int32_t kQryTmp1Handle = 2;  // qryTmp1

// The query of a positive handle; nullptr when the value is no handle.
db::Query* QueryByHandle(TPublicServer& server, std::int32_t handle);

// UpdateDataSet for callers inside the server (BedSave): `error` is the
// in/out error text, and what the COM method would report as a COM failure
// (an invalid handle, a packet that cannot be loaded, an INS or DEL name
// that is no field, a lost connection) is thrown, for the caller's guard.
void RunUpdateDataSet(TPublicServer& server, const VARIANT& data, std::string_view script, std::int32_t queryHandle,
                      std::string& error);

}  // namespace oriel
