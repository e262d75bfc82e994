#include "server/module/provider_params.h"

#include "platform/automation/errors.h"

namespace oriel {

void AssignProviderParams(const VARIANT& params, db::Parameters& target) {
    Variant list(params);
    if (list.isEmpty() || list.isNull()) return;
    if (!list.isArray()) throw VariantError::notArray();
    for (std::int32_t i = list.lowerBound(); i <= list.upperBound(); ++i) {
        Variant item = list.get(i);
        if (!item.isArray() || item.count() < 2) throw Error("Invalid parameter list: element " + std::to_string(i) +
                                                             " is not a [Name, Value] array");
        std::int32_t first = item.lowerBound();
        db::Parameter& p = target.byName(item.get(first).toText());
        p.setVariant(item.get(first + 1));
    }
}

Variant PackProviderParams(const db::Parameters& source) {
    std::vector<Variant> items;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const db::Parameter& p = source[i];
        items.push_back(Variant(std::vector<Variant>{Variant(p.name()), p.asVariant(),
                                                     Variant(static_cast<std::int32_t>(p.dataType())),
                                                     Variant(static_cast<std::int32_t>(p.direction()))}));
    }
    return Variant(items);
}

}  // namespace oriel
