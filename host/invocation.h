// One late-bound call made from a JSON request: the method found by name or
// DISPID, the arguments coerced to the declared parameter types, in/out and
// out parameters passed by reference, and every parameter's value read back
// after the call.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/automation/dispatch.h"
#include "platform/automation/typeinfo.h"

namespace oriel::host {

struct CallRequest {
    std::optional<std::string> method;
    std::optional<DISPID> dispid;
    nlohmann::json args = nlohmann::json::array();

    // {"method": "...", "args": [...]} or {"dispid": n, ...}; throws
    // HostError (400) for anything else.
    static CallRequest fromJson(const nlohmann::json& body);
};

struct CallOutcome {
    std::string method;       // as the type information spells it
    HRESULT hresult = S_OK;   // the method's own code (EXCEPINFO's scode for DISP_E_EXCEPTION)
    nlohmann::json result;    // the retval, or null
    nlohmann::json args;      // every parameter after the call
    nlohmann::json error;     // {"source", "description", "hresult"} when the call failed

    nlohmann::json toJson() const&;
    nlohmann::json toJson() &&;  // moves the values out: a packet argument is megabytes
};

// Throws HostError (400 with DISP_E_UNKNOWNNAME, DISP_E_MEMBERNOTFOUND,
// DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, E_INVALIDARG)
// when the request does not fit the method; such a call never reaches it.
// `info` may be null for objects without type information: names are then
// looked up with GetIDsOfNames and arguments passed by value as given.
CallOutcome InvokeFromJson(IDispatch* dispatch, const InterfaceInfo* info, const CallRequest& request);

}  // namespace oriel::host
