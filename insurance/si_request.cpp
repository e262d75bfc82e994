/*
 * Builds the "|"-joined request lines this server sends to the bureau, formats the dates and visit
 * numbers they carry, and reads a registration's serial back from its reply. UndoSiRegistration
 * sends a cancellation through SendSiRequest and logs any failure.
 */
#include "insurance/si_request.h"

#include <cstdio>

#include "insurance/si_gateway.h"
#include "insurance/si_library.h"
#include "platform/automation/oledate.h"
#include "platform/text/encoding.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

bool SendableField(std::string_view field) {
    // The explicit length 4 puts the NUL into the set; a plain literal would end just before it.
    if (field.find_first_of(std::string_view("|\r\n\0", 4)) != std::string_view::npos) return false;
    try {
        // The converted text is dropped: the call only tests that every character of the field has
        // a GBK form.
        text::Utf8ToGbk(field);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string SiRequest(std::initializer_list<std::string_view> fields) {
    std::string line;
    bool first = true;
    for (std::string_view field : fields) {
        if (!SendableField(field)) throw SiFieldError("社保请求字段含有不能发送的字符：" + std::string(field));
        if (!first) line += '|';
        line += field;
        first = false;
    }
    return line;
}

std::string SiVisitNumber(LONG32 patId) { return "ZY" + std::to_string(patId); }

std::string SiDate(OleDate date) {
    const DateTimeParts parts = OleDateToParts(date);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
    return text;
}

std::string SiSerialFromReply(std::string_view reply) {
    std::string serial(TrimBlanksAndControls(reply));
    // Only the first bar goes: "123|" gives "123", and "12|34|" gives "1234|".
    if (auto bar = serial.find('|'); bar != std::string::npos) serial.erase(bar, 1);
    return serial;
}

std::string SiCancellation(std::string_view serial, LONG32 staff) {
    return SiRequest({"99", serial, "01", std::to_string(staff)});
}

std::string UndoSiRegistration(IPublicServer& server, std::string_view serial, LONG32 staff) {
    std::string refusal;
    try {
        SiReply reply = SendSiRequest(server, SiCancellation(serial, staff), kSiReplySize);
        if (!reply.refused()) return "";
        refusal = std::string(TrimBlanksAndControls(reply.value));
        // An empty refusal is replaced by a text holding isErr, so the log and the caller still
        // get the code.
        if (refusal.empty()) refusal = "社保拒绝撤销登记(" + std::to_string(reply.isErr) + ")";
    } catch (const std::exception& e) {
        // A call that threw, whether a COM failure or a runner failure, is handled as a refusal
        // with its message.
        refusal = e.what();
    }
    LogSiFailure("-- 撤销社保登记失败，交易流水号：" + std::string(serial) + "，" + refusal);
    return refusal;
}

}  // namespace oriel
