// A request the host answers with an error of its own (not a result of the
// called method): the HTTP status, the COM status code that stands for the
// failure, and a message for people.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/automation/hresult.h"

namespace oriel::host {

// Codes the automation layer does not define.
constexpr HRESULT E_ACCESSDENIED = hresultOf(0x80070005);
constexpr HRESULT RPC_E_DISCONNECTED = hresultOf(0x80010108);       // the object is gone
constexpr HRESULT CO_E_SERVER_STOPPING = hresultOf(0x80004028);     // the host is shutting down
constexpr HRESULT CO_E_ACTIVATIONFAILED_TIMEOUT = hresultOf(0x8004E024);  // no free object slot

class HostError : public std::runtime_error {
public:
    HostError(int httpStatus, HRESULT hresult, const std::string& message)
        : std::runtime_error(message), httpStatus_(httpStatus), hresult_(hresult) {}
    int httpStatus() const { return httpStatus_; }
    HRESULT hresult() const { return hresult_; }

private:
    int httpStatus_;
    HRESULT hresult_;
};

// "0x8000FFFF".
std::string hresultText(HRESULT code);

}  // namespace oriel::host
