// The frame every correction of an admission record shares: keep the
// connection, clear the error text, one transaction that ends with the
// action-log row, and the method's own message when anything fails.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "admission/action_log.h"
#include "server/module/com_args.h"
#include "server/module/error_forms.h"
#include "server/module/public_server.h"

namespace oriel {

// A correction given up after its message was put into the error text.
class CorrectionAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A business check that fails: its message is what the caller reads.
[[noreturn]] inline void Refuse(BSTR* pvError, std::string_view message) {
    SetText(pvError, message);
    throw CorrectionAbandoned(std::string(message));
}

// The correction's action-log row (department and bed 0); a row that cannot
// be written abandons the correction with the writer's message.
inline void LogCorrection(TPublicServer& server, LONG32 stf, std::string_view actCode, LONG32 patId,
                          std::string_view dspt, BSTR* pvError) {
    WriteActionLog(server, stf, actCode, 0, 0, patId, dspt, pvError);
    if (!Text(*pvError).empty()) throw CorrectionAbandoned(kActionLogFailed);
}

// Runs the steps as one correction; true when it was committed. On failure
// the error text holds the check's message, or `failureText(exception)`.
template <typename Steps, typename FailureText>
bool RunCorrection(TPublicServer& server, BSTR* pvError, Steps&& steps, FailureText&& failureText) {
    if (!server.adoc.keepConnection()) server.adoc.setKeepConnection(true);
    server.ensureConnected();
    TransactionWithFallback(server, pvError, steps, failureText);
    return Text(*pvError).empty();
}

// The same with a fixed failure message.
template <typename Steps>
bool RunCorrection(TPublicServer& server, BSTR* pvError, Steps&& steps, const char* failureText) {
    return RunCorrection(server, pvError, steps, [&](const std::exception&) { return std::string(failureText); });
}

// The archive hook after a correction; its outcome changes nothing here.
inline void ArchiveQuietly(TPublicServer& server, LONG32 inid) {
    BSTR ignored = nullptr;
    server.PatToDb2(inid, &ignored);
    SysFreeString(ignored);
}

}  // namespace oriel
