#include "platform/automation/errorinfo.h"

#include <utility>

namespace oriel {
namespace {

thread_local std::optional<ErrorInfo> currentErrorInfo;

}  // namespace

void SetErrorInfo(const GUID& iid, std::string source, std::string description, std::uint32_t helpContext) {
    SetErrorInfo(ErrorInfo{iid, std::move(source), std::move(description), helpContext, {}});
}

void SetErrorInfo(ErrorInfo info) { currentErrorInfo = std::move(info); }

std::optional<ErrorInfo> GetErrorInfo() { return std::exchange(currentErrorInfo, std::nullopt); }

void ClearErrorInfo() { currentErrorInfo.reset(); }

}  // namespace oriel
