/*
 * Sends one NhSiBsn request on a server object. A failing HRESULT becomes an OleError carrying the
 * error information's description; otherwise isErr and the reply, converted to UTF-8, are
 * returned.
 */
#include "insurance/si_gateway.h"

#include "platform/automation/bstr.h"
#include "platform/automation/errorinfo.h"
#include "platform/automation/errors.h"

namespace oriel {

SiReply SendSiRequest(IPublicServer& server, const std::string& request, std::int32_t replySize) {
    Bstr value;
    SiReply reply;
    LONG32 isErr = reply.isErr;
    const HRESULT hr = server.NhSiBsn(Bstr(request).get(), replySize, 0, value.out(), &isErr);
    if (FAILED(hr)) {
        auto info = GetErrorInfo();
        throw OleError(hr, info ? info->description : hresultMessage(hr));
    }
    reply.isErr = isErr;
    reply.value = value.toUtf8();
    return reply;
}

}  // namespace oriel
