// The VARIANT forms of field values (kept apart: only callers at the COM
// boundary need them).
#include "platform/automation/variant.h"
#include "platform/db/field.h"

namespace oriel::db {

Variant Field::asVariant() const { return Variant(asValue()); }

}  // namespace oriel::db
