#include "platform/automation/typeinfo.h"

#include <algorithm>

#include "platform/text/ascii.h"

namespace oriel {

std::size_t MethodInfo::argumentCount() const {
    return static_cast<std::size_t>(std::count_if(params.begin(), params.end(), [](const ParamInfo& p) { return !p.retval; }));
}

const ParamInfo* MethodInfo::retval() const {
    auto it = std::find_if(params.begin(), params.end(), [](const ParamInfo& p) { return p.retval; });
    return it == params.end() ? nullptr : &*it;
}

const MethodInfo* InterfaceInfo::findByName(std::string_view wanted) const {
    auto it = std::find_if(methods.begin(), methods.end(), [&](const MethodInfo& m) { return text::EqualsIgnoringAsciiCase(m.name, wanted); });
    return it == methods.end() ? nullptr : &*it;
}

const MethodInfo* InterfaceInfo::findByDispid(DISPID id) const {
    auto it = std::find_if(methods.begin(), methods.end(), [&](const MethodInfo& m) { return m.dispid == id; });
    return it == methods.end() ? nullptr : &*it;
}

}  // namespace oriel
