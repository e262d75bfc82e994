// One late-bound call made from a JSON request: the method found by name or
// DISPID, the arguments coerced to the declared parameter types, in/out and
// out parameters passed by reference, and every parameter's value read back
// after the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json_variant.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/typeinfo.h"

namespace oriel::host {

// An argument as read from the request: its natural VARIANT, or why it has
// none (reported with the parameter's name once the method is known).
struct CallArgument {
    Variant value;
    std::optional<std::string> fault;
};

struct CallRequest {
    std::optional<std::string> method;
    std::optional<DISPID> dispid;
    std::vector<CallArgument> args;

    // {"method": "...", "args": [...]} or {"dispid": n, ...}, read straight
    // from the body's text; throws HostError (400, or 413 past `limits`)
    // for anything else.
    static CallRequest fromText(std::string_view body, const DecodeLimits& limits);
};

struct CallError {
    std::string source;
    std::string description;
    HRESULT hresult = S_OK;
};

struct CallOutcome {
    std::string method;         // as the type information spells it
    HRESULT hresult = S_OK;     // the method's own code (EXCEPINFO's scode for DISP_E_EXCEPTION)
    Variant result = Variant::Null();  // the retval, or null
    std::vector<Variant> args;  // every parameter after the call
    std::optional<CallError> error;  // when the call failed

    // {"args": [...], "error": {...}, "hresult": n, "result": ...}: members
    // in name order, written as they are made (a packet is megabytes).
    void write(ReplySink& out) const;
};

// Throws HostError (400 with DISP_E_UNKNOWNNAME, DISP_E_MEMBERNOTFOUND,
// DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, E_INVALIDARG)
// when the request does not fit the method; such a call never reaches it.
// `info` may be null for objects without type information: names are then
// looked up with GetIDsOfNames and arguments passed by value as given.
// The request's argument values are moved into the call.
CallOutcome InvokeFromJson(IDispatch* dispatch, const InterfaceInfo* info, CallRequest& request);

}  // namespace oriel::host
