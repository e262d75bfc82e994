#include "services/bind_params.h"

#include "platform/automation/convert.h"
#include "platform/automation/errors.h"
#include "platform/db/field_type.h"

namespace oriel {

void BindParams(const VARIANT& params, db::Parameters& target) {
    Variant array(params);
    std::int32_t count = array.get(0).toInt32();
    for (std::int32_t k = 1; k <= count; ++k) {
        std::int32_t direction = StrToInt(array.get(4 * k).toText());
        if (direction < db::pdUnknown || direction > db::pdReturnValue) continue;
        std::int32_t typeCode = array.get(4 * k - 1).toInt32();
        auto type = db::fieldTypeFromCode(typeCode);
        if (!type) throw Error("Unknown data type code " + std::to_string(typeCode) + " of parameter " + std::to_string(k));
        db::Parameter& p = target.create(array.get(4 * k - 3).toText(), *type,
                                         static_cast<db::ParamDirection>(direction), 0, Value(1));
        if (direction == db::pdUnknown || direction == db::pdInput || direction == db::pdInputOutput)
            p.setVariant(array.get(4 * k - 2));
    }
}

}  // namespace oriel
