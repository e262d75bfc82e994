// Per-thread COM error information, as SetErrorInfo/GetErrorInfo keep it:
// the last failure's source and description, taken once by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/automation/guid.h"

namespace oriel {

struct ErrorInfo {
    GUID iid;
    std::string source;       // UTF-8
    std::string description;  // UTF-8
    std::uint32_t helpContext = 0;
    std::string helpFile;
    friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

void SetErrorInfo(const GUID& iid, std::string source, std::string description,
                  std::uint32_t helpContext = 0);
void SetErrorInfo(ErrorInfo info);
// Takes this thread's error information: a second call finds nothing.
std::optional<ErrorInfo> GetErrorInfo();
void ClearErrorInfo();

}  // namespace oriel
