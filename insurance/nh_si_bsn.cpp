// NhSiBsn: hands one request to the bureau's library (BUSINESS_HANDLE) and
// returns its reply in pvValue and its result in pvIsErr; the only road to
// the bureau, for clients and for the server's own operations (si_gateway.h).
// The library is loaded and initialised on first use (LoadSiLibrary); it runs
// in a runner process of its own, so whatever it does there (crash, hang,
// write past its buffer) ends as one failed call here.
//
// Every outcome is reported in pvValue and pvIsErr, never as a COM failure:
//   - the library's own answer: its reply up to the first zero byte
//     (untrimmed) and its result; a result of -1 is logged with request and
//     reply when piIsWtLog is 1;
//   - no BUSINESS_HANDLE (the library could not be loaded or initialised, or
//     lacks the export): "读取BUSINESS_HANDLE接口出错。", -10, logged;
//   - anything else that fails: "调用南海社保Dll过程出错:" and the reason,
//     logged with the handle. pvIsErr stays -10, or keeps the library's
//     result when that was negative: it is negative whenever pvValue is not
//     the library's reply.
// A reply buffer of less than 1 byte or more than 16 MiB is refused that way
// before the library is touched. Calls into the library are one at a time
// in the whole process.
#include "insurance/runner/si_channel.h"
#include "insurance/si_library.h"
#include "insurance/si_log.h"
#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "services/ascii_text.h"
#include "platform/text/encoding.h"

namespace oriel {
namespace {

constexpr LONG32 kNotCalled = -10;
constexpr const char* kNoBusinessHandle = "读取BUSINESS_HANDLE接口出错。";
constexpr const char* kCallFailed = "调用南海社保Dll过程出错:";

void SetResult(LONG32* slot, LONG32 value) {
    if (slot) *slot = value;
}

void CheckReplySize(LONG32 size) {
    if (size < 1 || size > si::kMaxReplySize)
        throw Error("reply buffer size " + std::to_string(size) + " is out of range (1 to " +
                    std::to_string(si::kMaxReplySize) + " bytes)");
}

// The request as the library reads it: GBK.
std::string AnsiRequest(const std::string& request) {
    try {
        return text::Utf8ToGbk(request);
    } catch (const text::EncodingError& e) {
        throw Error(std::string("the request cannot be sent as GBK text: ") + e.what());
    }
}

// The library's reply, GBK, as text of the server.
std::string ReplyText(const std::string& reply) {
    try {
        return text::GbkToUtf8(reply);
    } catch (const text::EncodingError& e) {
        throw Error(std::string("the reply of SiInterface.so is not GBK text: ") + e.what());
    }
}

}  // namespace

HRESULT TPublicServer::NhSiBsn(BSTR piValue, LONG32 piSize, LONG32 piIsWtLog, BSTR* pvValue, LONG32* pvIsErr) {
    return safecall([&] {
        SetResult(pvIsErr, kNotCalled);
        std::string handleTag;  // empty until the library's handle is known
        try {
            CheckReplySize(piSize);
            auto library = LockSiLibrary();
            const std::int64_t handle = LoadSiLibrary();
            handleTag = SiHandleTag(handle);

            const std::string request(TrimBlanksAndControls(Text(piValue)));
            const std::string ansiRequest = AnsiRequest(request);

            SiRunner* module = SiModule(handle);
            if (!module || !module->exportsBusinessHandle()) {
                SetText(pvValue, kNoBusinessHandle);
                LogSiFailure(std::string("-- ") + kNoBusinessHandle + handleTag);
                return;
            }

            SiAnswer answer;
            try {
                answer = module->BusinessHandle(ansiRequest, piSize, SiTimeout());
            } catch (const SiRunnerFailure&) {
                DropSiModule();  // it has ended; the next call loads afresh
                throw;
            }
            SetResult(pvIsErr, answer.result);
            const std::string reply = ReplyText(answer.text);
            SetText(pvValue, reply);

            if (answer.result == -1 && piIsWtLog == 1)
                LogSiFailure("-- 输入：" + request + "， 输出: " + std::string(TrimBlanksAndControls(reply)));
        } catch (const std::exception& e) {
            if (pvIsErr && *pvIsErr >= 0) *pvIsErr = kNotCalled;
            SetText(pvValue, kCallFailed + std::string(e.what()));
            LogSiFailure(std::string("-- ") + kCallFailed + e.what() + handleTag);
        }
    });
}

}  // namespace oriel
