#include "host/invocation.h"

#include <vector>

#include "host/host_error.h"
#include "host/json_variant.h"
#include "platform/automation/errorinfo.h"
#include "platform/automation/errors.h"

namespace oriel::host {
namespace {

using nlohmann::json;

std::string utf8OrEmpty(BSTR text) {
    try {
        return Bstr::copyOf(text).toUtf8();
    } catch (const std::exception&) {
        return "";
    }
}

const char* typeName(VARTYPE type) {
    switch (type) {
    case VT_I4: return "integer";
    case VT_I2: return "small integer";
    case VT_R8: return "double";
    case VT_DATE: return "date";
    case VT_BSTR: return "string";
    case VT_BOOL: return "boolean";
    case VT_VARIANT: return "variant";
    default: return "value";
    }
}

// The platform's own wording of why `value` is not a `type`.
std::string conversionMessage(const Variant& value, VARTYPE type) {
    try {
        switch (type) {
        case VT_I4: value.toInt32(); break;
        case VT_R8: value.toDouble(); break;
        case VT_DATE: value.toDate(); break;
        case VT_BSTR: value.toText(); break;
        case VT_BOOL: value.toBool(); break;
        default: break;
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return "Could not convert variant of type (" + VarTypeName(value.vt) + ") into type (" + VarTypeName(type) + ")";
}

std::string argumentName(const MethodInfo& method, std::size_t index) {
    return "argument " + std::to_string(index + 1) + " (" + std::string(method.params[index].name) + ") of " +
           std::string(method.name);
}

std::string parameterList(const MethodInfo& method) {
    std::string out;
    for (const auto& p : method.params) {
        if (p.retval) continue;
        if (!out.empty()) out += ", ";
        out += p.name;
        out += p.direction == ParamDirection::In ? " in " : p.direction == ParamDirection::Out ? " out " : " in/out ";
        out += typeName(p.type);
    }
    return out;
}

// Byte offset of a VARIANT's value: what a VT_BYREF reference points at.
void* valueSlot(Variant& value, VARTYPE type) {
    switch (type) {
    case VT_VARIANT: return static_cast<VARIANT*>(&value);
    case VT_I4: return &value.lVal;
    case VT_I2: return &value.iVal;
    case VT_R8: return &value.dblVal;
    case VT_DATE: return &value.date;
    case VT_BOOL: return &value.boolVal;
    case VT_BSTR: return &value.bstrVal;
    default: return nullptr;
    }
}

Variant zeroOf(VARTYPE type) {
    Variant v;
    if (type != VT_VARIANT) v.vt = type;  // a null BSTR reads as ""
    return v;
}

Variant coerce(const MethodInfo& method, std::size_t index, const json& arg) {
    const ParamInfo& param = method.params[index];
    Variant natural;
    try {
        natural = variantFromJson(arg);
    } catch (const HostError& e) {
        throw HostError(e.httpStatus(), e.hresult(), argumentName(method, index) + ": " + e.what());
    }
    if (param.type == VT_VARIANT) return natural;
    Variant coerced;
    HRESULT hr = VariantChangeType(&coerced, &natural, 0, param.type);
    if (FAILED(hr)) {
        throw HostError(400, hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH,
                        argumentName(method, index) + " expects " + typeName(param.type) + ": " +
                            conversionMessage(natural, param.type));
    }
    return coerced;
}

bool isRequestFault(HRESULT hr) {
    switch (hr) {
    case DISP_E_UNKNOWNNAME:
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_TYPEMISMATCH:
    case DISP_E_OVERFLOW:
    case DISP_E_PARAMNOTFOUND:
    case DISP_E_PARAMNOTOPTIONAL:
    case DISP_E_NONAMEDARGS:
    case DISP_E_BADVARTYPE: return true;
    default: return false;
    }
}

// Arguments in COM order (last first), each owned or a reference into a
// value kept aside, cleared on the way out.
class ArgumentFrame {
public:
    explicit ArgumentFrame(std::size_t count) : args_(count), values_(count) {
        for (auto& a : args_) VariantInit(&a);
    }
    ~ArgumentFrame() {
        for (auto& a : args_) VariantClear(&a);
    }
    ArgumentFrame(const ArgumentFrame&) = delete;
    ArgumentFrame& operator=(const ArgumentFrame&) = delete;

    // Argument `index` in declared order.
    VARIANT& arg(std::size_t index) { return args_[args_.size() - 1 - index]; }

    void byValue(std::size_t index, Variant value) { arg(index) = value.detach(); }
    // Passes a reference to `value` when its type allows one.
    void byReference(std::size_t index, Variant value, VARTYPE type) {
        values_[index] = std::move(value);
        void* slot = valueSlot(values_[index], type);
        if (!slot) {
            byValue(index, std::move(values_[index]));
            return;
        }
        arg(index).vt = VT_BYREF | type;
        arg(index).byref = slot;
    }
    // The argument's value after the call.
    json valueAfter(std::size_t index) {
        VARIANT& a = arg(index);
        return (a.vt & VT_BYREF) ? jsonFromVariant(values_[index]) : jsonFromVariant(a);
    }

    DISPPARAMS params() { return DISPPARAMS{args_.data(), nullptr, static_cast<UINT>(args_.size()), 0}; }

private:
    std::vector<VARIANT> args_;
    std::vector<Variant> values_;
};

struct InvokeResult {
    HRESULT hr;
    Variant result;
    EXCEPINFO excep{};
    UINT argErr = 0;
    ~InvokeResult() { ClearExcepInfo(&excep); }
};

void callInvoke(IDispatch* dispatch, DISPID id, ArgumentFrame& frame, InvokeResult& out) {
    DISPPARAMS params = frame.params();
    ClearErrorInfo();  // what is there afterwards is this call's
    try {
        out.hr = dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, &out.result, &out.excep, &out.argErr);
    } catch (const std::exception& e) {
        // Nothing should cross the COM boundary; if something does, the call
        // failed and the host carries on.
        out.hr = E_UNEXPECTED;
        SetErrorInfo(GUID_NULL, "orielhost", std::string("the object raised an exception: ") + e.what());
    } catch (...) {
        out.hr = E_UNEXPECTED;
        SetErrorInfo(GUID_NULL, "orielhost", "the object raised an exception");
    }
}

// Fills the outcome's code and error from a failed Invoke.
void describeFailure(InvokeResult& call, CallOutcome& outcome) {
    HRESULT code = call.hr;
    std::string source, description;
    if (call.hr == DISP_E_EXCEPTION) {
        code = call.excep.scode ? call.excep.scode : E_FAIL;
        source = utf8OrEmpty(call.excep.bstrSource);
        description = utf8OrEmpty(call.excep.bstrDescription);
    } else if (auto info = GetErrorInfo()) {
        source = info->source;
        description = info->description;
    }
    if (description.empty()) description = hresultMessage(code);
    outcome.hresult = code;
    outcome.error = json{{"source", source}, {"description", description}, {"hresult", code}};
}

CallOutcome invokeTyped(IDispatch* dispatch, const InterfaceInfo& info, const CallRequest& request) {
    const MethodInfo* method = nullptr;
    if (request.method) {
        method = info.findByName(*request.method);
        if (!method)
            throw HostError(400, DISP_E_UNKNOWNNAME,
                            "unknown method '" + *request.method + "' of " + std::string(info.name));
    } else {
        method = info.findByDispid(*request.dispid);
        if (!method)
            throw HostError(400, DISP_E_MEMBERNOTFOUND,
                            "no method with DISPID " + std::to_string(*request.dispid) + " in " + std::string(info.name));
    }

    // Parameters in declared order without the retval; trailing pure out
    // parameters may be left out of the request.
    std::vector<std::size_t> params;
    for (std::size_t i = 0; i < method->params.size(); ++i)
        if (!method->params[i].retval) params.push_back(i);
    std::size_t required = params.size();
    while (required > 0 && method->params[params[required - 1]].direction == ParamDirection::Out) --required;
    std::size_t given = request.args.size();
    if (given < required || given > params.size()) {
        std::string expected = required == params.size()
                                   ? std::to_string(params.size())
                                   : std::to_string(required) + " to " + std::to_string(params.size());
        throw HostError(400, DISP_E_BADPARAMCOUNT,
                        std::string(method->name) + " takes " + expected + " arguments (" + parameterList(*method) +
                            "), " + std::to_string(given) + " given");
    }

    ArgumentFrame frame(params.size());
    for (std::size_t a = 0; a < params.size(); ++a) {
        const ParamInfo& p = method->params[params[a]];
        Variant value = p.direction == ParamDirection::Out || a >= given ? zeroOf(p.type)
                                                                         : coerce(*method, params[a], request.args[a]);
        if (p.direction == ParamDirection::In)
            frame.byValue(a, std::move(value));
        else
            frame.byReference(a, std::move(value), p.type);
    }

    InvokeResult call;
    callInvoke(dispatch, method->dispid, frame, call);
    if (FAILED(call.hr) && isRequestFault(call.hr)) {
        std::string where = call.argErr < params.size()
                                ? argumentName(*method, params[params.size() - 1 - call.argErr]) + ": "
                                : std::string(method->name) + ": ";
        throw HostError(400, call.hr, where + hresultMessage(call.hr));
    }

    CallOutcome outcome;
    outcome.method = std::string(method->name);
    outcome.args = json::array();
    for (std::size_t a = 0; a < params.size(); ++a) outcome.args.push_back(frame.valueAfter(a));
    if (FAILED(call.hr)) {
        describeFailure(call, outcome);
    } else {
        outcome.hresult = call.hr;
        if (method->retval()) outcome.result = jsonFromVariant(call.result);
    }
    return outcome;
}

CallOutcome invokeUntyped(IDispatch* dispatch, const CallRequest& request) {
    DISPID id = DISPID_UNKNOWN;
    std::string name;
    if (request.method) {
        name = *request.method;
        Bstr wide(name);
        OLECHAR* names[] = {wide.get()};
        if (FAILED(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id)))
            throw HostError(400, DISP_E_UNKNOWNNAME, "unknown method '" + name + "'");
    } else {
        id = *request.dispid;
        name = "#" + std::to_string(id);
    }
    std::size_t count = request.args.size();
    ArgumentFrame frame(count);
    for (std::size_t a = 0; a < count; ++a) {
        try {
            frame.byValue(a, variantFromJson(request.args[a]));
        } catch (const HostError& e) {
            throw HostError(e.httpStatus(), e.hresult(), "argument " + std::to_string(a + 1) + ": " + e.what());
        }
    }
    InvokeResult call;
    callInvoke(dispatch, id, frame, call);
    if (FAILED(call.hr) && isRequestFault(call.hr)) {
        std::string where = call.argErr < count ? "argument " + std::to_string(count - call.argErr) + " of " : "";
        throw HostError(400, call.hr, where + name + ": " + hresultMessage(call.hr));
    }
    CallOutcome outcome;
    outcome.method = name;
    outcome.args = json::array();
    for (std::size_t a = 0; a < count; ++a) outcome.args.push_back(frame.valueAfter(a));
    if (FAILED(call.hr))
        describeFailure(call, outcome);
    else {
        outcome.hresult = call.hr;
        outcome.result = jsonFromVariant(call.result);
    }
    return outcome;
}

}  // namespace

CallRequest CallRequest::fromJson(const json& body) {
    if (!body.is_object()) throw HostError(400, E_INVALIDARG, "the request body must be a JSON object");
    CallRequest request;
    auto method = body.find("method");
    auto dispid = body.find("dispid");
    if ((method == body.end()) == (dispid == body.end()))
        throw HostError(400, E_INVALIDARG, "name the method with either \"method\" or \"dispid\"");
    if (method != body.end()) {
        if (!method->is_string() || method->get_ref<const std::string&>().empty())
            throw HostError(400, E_INVALIDARG, "\"method\" must be a method name");
        request.method = method->get<std::string>();
    } else {
        if (!dispid->is_number_integer() || dispid->get<std::int64_t>() != dispid->get<DISPID>())
            throw HostError(400, E_INVALIDARG, "\"dispid\" must be an integer");
        request.dispid = dispid->get<DISPID>();
    }
    if (auto args = body.find("args"); args != body.end()) {
        if (!args->is_array()) throw HostError(400, E_INVALIDARG, "\"args\" must be an array");
        request.args = *args;
    }
    return request;
}

json CallOutcome::toJson() const& { return CallOutcome(*this).toJson(); }

json CallOutcome::toJson() && {
    json out = json::object();
    out["hresult"] = hresult;
    out["result"] = std::move(result);
    out["args"] = std::move(args);
    if (!error.is_null()) out["error"] = std::move(error);
    return out;
}

CallOutcome InvokeFromJson(IDispatch* dispatch, const InterfaceInfo* info, const CallRequest& request) {
    return info ? invokeTyped(dispatch, *info, request) : invokeUntyped(dispatch, request);
}

}  // namespace oriel::host
