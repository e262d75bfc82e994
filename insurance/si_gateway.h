// NhSiBsn for the server's own operations (registration, class changes,
// cancelling an admission, patient data changes, the catalogue update): they
// send their request on an IPublicServer object, their own or a second one,
// with logging off, and read the result themselves.
#pragma once

#include <cstdint>
#include <string>

#include "server/com/interfaces.h"

namespace oriel {

// NhSiBsn's answer: isErr below 0 is a refusal (or the gateway's own
// failure), and value then holds the text to show; otherwise value is the
// library's reply, untrimmed.
struct SiReply {
    std::int32_t isErr = -10;
    std::string value;
    bool refused() const { return isErr < 0; }
};

// Calls NhSiBsn(request, replySize, 0, ...) on `server`. A COM failure of the
// call is thrown at this point (oriel::Error with the error information's
// description), as every failure result of a method the server calls itself.
SiReply SendSiRequest(IPublicServer& server, const std::string& request, std::int32_t replySize);

}  // namespace oriel
