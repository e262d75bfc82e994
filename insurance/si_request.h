// The requests this server sends to the bureau on its own: one line of
// fields joined by "|", the first the business code; and what it reads back.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/automation/value.h"
#include "server/com/interfaces.h"

namespace oriel {

// A field the bureau could not read as sent.
class SiFieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The line of the fields. A field that holds "|", a line break or a NUL
// would shift every field after it at the bureau, and a character GBK
// cannot hold would reach it as something else: such a request is not sent
// (SiFieldError "社保请求字段含有不能发送的字符：<field>").
std::string SiRequest(std::initializer_list<std::string_view> fields);

// "ZY<patId>": the hospital's visit number as the bureau knows the stay.
std::string SiVisitNumber(LONG32 patId);

// "yyyy-mm-dd".
std::string SiDate(OleDate date);

// The serial number of an accepted registration: the reply trimmed, its
// first "|" deleted.
std::string SiSerialFromReply(std::string_view reply);

// "99|<serial>|01|<staff>": the cancellation of a registration.
std::string SiCancellation(std::string_view serial, LONG32 staff);

// Cancels a registration this call made and must not keep (what follows it
// failed). Returns "" when the bureau accepted, else its refusal, trimmed,
// which also goes to the bureau error log with the serial, so a registration
// left standing at the bureau can be found and cancelled by hand.
std::string UndoSiRegistration(IPublicServer& server, std::string_view serial, LONG32 staff);

// The reply buffer of every request but the catalogue download.
inline constexpr LONG32 kSiReplySize = 500;

}  // namespace oriel
