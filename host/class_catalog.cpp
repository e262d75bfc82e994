#include "host/class_catalog.h"

#include "platform/automation/errorinfo.h"
#include "platform/registry/com_errors.h"

namespace oriel::host {

std::string FailureMessage(HRESULT code) {
    auto info = GetErrorInfo();
    if (info && !info->description.empty()) return info->description;
    return registry::describeHresult(code);
}

}  // namespace oriel::host
