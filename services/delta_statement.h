// ExecDeltaStatement: runs caller-written statements for one change of a
// change packet, binding their ":NAME" parameters from the change's fields.
// UpdateDataSet runs it for every change; corrections of patient data call
// it directly.
//
// Binding, by mode:
//   Changed (the cursor on the old values of a modified pair):
//     - a name without "_" takes the field's new value when the field
//       changed (a field changed to null binds null), else its old value;
//     - "OLD_X" takes the old value of field X;
//     - any other name with "_" (its first four characters a prefix, the
//       rest a field name that must exist) is left null.
//     A name that leads to no field of the packet ends the call with
//     kDeltaParamNotFound before that statement runs.
//   Inserted, Deleted: every name is the field of exactly that name, the
//     inserted row's values or the deleted row's old values; a name that is
//     no field raises the client dataset's "Field 'X' not found".
// A null value (a field changed to null aside) takes the default of the
// field's type: "" for strings, 0 for 16/32-bit integers and doubles, the
// local clock for dates and date-times, and no value (null) for every other
// type.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/query.h"
#include "platform/packet/client_dataset.h"

namespace oriel {

// The numbering is the one callers pass: 0 changed pair, 1 inserted, 2 deleted.
enum class DeltaMode : int { Changed = 0, Inserted = 1, Deleted = 2 };

inline constexpr const char* kDeltaParamNotFound =
    "Sql语句中的参数未赋值，而且根据参数值名字不能在Delta中找到同名字段";

// Runs the statements of `statements` (one, or several separated by ";";
// an empty one ends the list) one after another on `query`, on whatever
// transaction its connection has, connecting first when needed. Returns
// the error text: empty on success, else kDeltaParamNotFound or the
// database's message of the statement that failed (later ones do not run).
// In Changed mode `delta` must stand on the old-values record of a pair and
// is left on its new-values record.
std::string ExecDeltaStatement(packet::ClientDataSet& delta, std::string_view statements, db::Query& query,
                               DeltaMode mode);

}  // namespace oriel
