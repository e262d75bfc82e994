/*
 * Turns a JSON call request into an IDispatch::Invoke and its outcome back into JSON.
 * CallRequest::fromText reads the body into a method name or DISPID and a list of arguments,
 * keeping each argument's decode fault rather than failing on it. InvokeFromJson then takes the
 * typed path, which uses the interface description to check the argument count, coerce each
 * argument to its declared type and pass out and in/out parameters by reference, or the untyped
 * path, which resolves the name with GetIDsOfNames and passes arguments as given. Both build an
 * ArgumentFrame, call Invoke, throw HostError 400 for failures that blame the request, and
 * otherwise return a CallOutcome whose write emits args, error, hresult and result.
 */
#include "host/invocation.h"

#include <vector>

#include "host/host_error.h"
#include "host/json_text.h"
#include "host/json_variant.h"
#include "platform/automation/errorinfo.h"
#include "platform/automation/errors.h"
#include "platform/text/encoding.h"

namespace oriel::host {
namespace {

// An error's text as far as it goes: unpaired surrogates become U+FFFD
// rather than losing the whole text.
std::string utf8Of(BSTR text) { return text::Utf16ToUtf8Lenient(BstrView(text)); }

// The wording used in argument messages; any type not listed reads "value".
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
    // The conversion is run only to catch the platform's exception text; if it does not throw, or
    // the type has no case, the generic message naming both variant types is used.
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
    // index is a position in method.params and is printed one-based: index 0 gives "argument 1
    // (name) of Method".
    return "argument " + std::to_string(index + 1) + " (" + std::string(method.params[index].name) + ") of " +
           std::string(method.name);
}

std::string parameterList(const MethodInfo& method) {
    std::string out;
    for (const auto& p : method.params) {
        // The retval is not a caller argument, so it is left out: e.g. "a in integer, b out
        // string".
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
    // VT_VARIANT leaves the default-constructed Variant; any other type gets only its tag, with a
    // zero or null payload.
    if (type != VT_VARIANT) v.vt = type;  // a null BSTR reads as ""
    return v;
}

// A decode fault kept by fromText surfaces here under the argument's name. VT_VARIANT parameters
// take the decoded value unchanged; other types go through VariantChangeType, where an overflow
// keeps DISP_E_OVERFLOW and every other failure is reported as DISP_E_TYPEMISMATCH, both as 400.
Variant coerce(const MethodInfo& method, std::size_t index, CallArgument& arg) {
    const ParamInfo& param = method.params[index];
    if (arg.fault) throw HostError(400, E_INVALIDARG, argumentName(method, index) + ": " + *arg.fault);
    Variant natural = std::move(arg.value);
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

// These codes mean the request does not fit the method, so they become a 400 instead of a 200
// reply carrying the failure; DISP_E_EXCEPTION and any other code is the object's own result.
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
    // args_ is what Invoke sees, last argument first; values_ is in declared order and holds the
    // storage by-reference arguments point into, so it must not be resized once byReference has
    // run. Every VARIANT is initialised so the destructor can clear slots never filled.
    explicit ArgumentFrame(std::size_t count) : args_(count), values_(count) {
        for (auto& a : args_) VariantInit(&a);
    }
    ~ArgumentFrame() {
        // Clearing a VT_BYREF entry frees nothing it points at; the values it refers to are freed
        // by values_.
        for (auto& a : args_) VariantClear(&a);
    }
    ArgumentFrame(const ArgumentFrame&) = delete;
    ArgumentFrame& operator=(const ArgumentFrame&) = delete;

    // Argument `index` in declared order.
    VARIANT& arg(std::size_t index) { return args_[args_.size() - 1 - index]; }

    // detach hands ownership of the value to the frame's VARIANT, which the destructor clears.
    void byValue(std::size_t index, Variant value) { arg(index) = value.detach(); }
    // Passes a reference to `value` when its type allows one.
    void byReference(std::size_t index, Variant value, VARTYPE type) {
        values_[index] = std::move(value);
        void* slot = valueSlot(values_[index], type);
        // A type with no slot is moved back out of values_ and passed by value, so its entry in
        // values_ is left moved-from.
        if (!slot) {
            byValue(index, std::move(values_[index]));
            return;
        }
        arg(index).vt = VT_BYREF | type;
        arg(index).byref = slot;
    }
    // The argument's value after the call, taken out of the frame.
    Variant takeValueAfter(std::size_t index) {
        VARIANT& a = arg(index);
        // For a reference the callee wrote through the pointer into values_, so that Variant is
        // the result.
        if (a.vt & VT_BYREF) return std::move(values_[index]);
        Variant out;
        // A by-value argument is copied out as is and its VARIANT re-initialised, so the
        // destructor does not clear what the returned Variant now owns.
        static_cast<VARIANT&>(out) = a;
        VariantInit(&a);
        return out;
    }

    // No named arguments: rgdispidNamedArgs is null and cNamedArgs is 0.
    DISPPARAMS params() { return DISPPARAMS{args_.data(), nullptr, static_cast<UINT>(args_.size()), 0}; }

private:
    std::vector<VARIANT> args_;
    std::vector<Variant> values_;
};

struct InvokeResult {
    HRESULT hr;
    Variant result;
    // argErr is an index in COM order, last argument first; the destructor releases any strings
    // Invoke left in excep.
    EXCEPINFO excep{};
    UINT argErr = 0;
    ~InvokeResult() { ClearExcepInfo(&excep); }
};

void callInvoke(IDispatch* dispatch, DISPID id, ArgumentFrame& frame, InvokeResult& out) {
    DISPPARAMS params = frame.params();
    // Clearing first means GetErrorInfo in describeFailure can only see what this call or the
    // catch blocks below set.
    ClearErrorInfo();  // what is there afterwards is this call's
    try {
        out.hr = dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, &out.result, &out.excep, &out.argErr);
    } catch (const std::exception& e) {
        // Nothing should cross the COM boundary; if something does, the call
        // failed and the host carries on.
        out.hr = E_UNEXPECTED;
        // The hr is not DISP_E_EXCEPTION, so describeFailure takes this text from the error info
        // set here.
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
        // A DISP_E_EXCEPTION with a zero scode is reported as E_FAIL, with source and description
        // from the EXCEPINFO.
        code = call.excep.scode ? call.excep.scode : E_FAIL;
        source = utf8Of(call.excep.bstrSource);
        description = utf8Of(call.excep.bstrDescription);
    } else if (auto info = GetErrorInfo()) {
        source = info->source;
        description = info->description;
    }
    // With no text from either source, the code's standard message stands in.
    if (description.empty()) description = hresultMessage(code);
    outcome.hresult = code;
    outcome.error = CallError{source, description, code};
}

CallOutcome invokeTyped(IDispatch* dispatch, const InterfaceInfo& info, CallRequest& request) {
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
    // Example: parameters (a In, b Out, c Out) give required 1, so 1 to 3 arguments are accepted;
    // (a Out, b In) gives required 2, as the count stops at the first trailing non-Out parameter.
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
        // Out parameters and omitted trailing ones start as zeroOf; a value the request gives for
        // a pure Out parameter is not read. Anything not In goes by reference so the call can
        // write it.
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
        // argErr counts from the last argument, so with 3 parameters argErr 0 names the third; an
        // argErr outside the range names only the method.
        std::string where = call.argErr < params.size()
                                ? argumentName(*method, params[params.size() - 1 - call.argErr]) + ": "
                                : std::string(method->name) + ": ";
        throw HostError(400, call.hr, where + hresultMessage(call.hr));
    }

    CallOutcome outcome;
    outcome.method = std::string(method->name);
    outcome.args.reserve(params.size());
    // Arguments are collected even when the call failed, so out values written before the failure
    // are returned.
    for (std::size_t a = 0; a < params.size(); ++a) outcome.args.push_back(frame.takeValueAfter(a));
    if (FAILED(call.hr)) {
        describeFailure(call, outcome);
    } else {
        outcome.hresult = call.hr;
        // A method without a declared retval returns a default result whatever Invoke put in
        // call.result.
        if (method->retval()) outcome.result = std::move(call.result);
    }
    return outcome;
}

// Any GetIDsOfNames failure is reported as an unknown name. Arguments go by value and uncoerced,
// so nothing can be written back into them.
CallOutcome invokeUntyped(IDispatch* dispatch, CallRequest& request) {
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
        if (request.args[a].fault)
            throw HostError(400, E_INVALIDARG, "argument " + std::to_string(a + 1) + ": " + *request.args[a].fault);
        frame.byValue(a, std::move(request.args[a].value));
    }
    InvokeResult call;
    callInvoke(dispatch, id, frame, call);
    if (FAILED(call.hr) && isRequestFault(call.hr)) {
        // argErr counts from the last argument: with 3 arguments, argErr 0 names "argument 3".
        std::string where = call.argErr < count ? "argument " + std::to_string(count - call.argErr) + " of " : "";
        throw HostError(400, call.hr, where + name + ": " + hresultMessage(call.hr));
    }
    CallOutcome outcome;
    outcome.method = name;
    outcome.args.reserve(count);
    for (std::size_t a = 0; a < count; ++a) outcome.args.push_back(frame.takeValueAfter(a));
    if (FAILED(call.hr))
        describeFailure(call, outcome);
    else {
        outcome.hresult = call.hr;
        outcome.result = std::move(call.result);
    }
    return outcome;
}

}  // namespace

// Wrongly typed or repeated members are noted in shapeFault, keeping the first, and thrown only
// after expectEnd, so JSON syntax errors take precedence. Unknown members are skipped.
CallRequest CallRequest::fromText(std::string_view body, const DecodeLimits& limits) {
    JsonReader reader(body, limits);
    if (reader.peek() != '{') {
        reader.skipValue();
        reader.expectEnd();
        throw HostError(400, E_INVALIDARG, "the request body must be a JSON object");
    }
    CallRequest request;
    bool named = false, numbered = false, hasArgs = false;
    std::optional<std::string> shapeFault;
    reader.readObject([&](const std::string& key) {
        if (key == "method" || key == "dispid" || key == "args") {
            bool& seen = key == "method" ? named : key == "dispid" ? numbered : hasArgs;
            if (seen) shapeFault = shapeFault.value_or("the member \"" + key + "\" appears twice");
            seen = true;
        }
        const char next = reader.peek();
        if (key == "method") {
            if (next == '"') {
                request.method = reader.readString();
                if (request.method->empty()) shapeFault = shapeFault.value_or("\"method\" must be a method name");
            } else {
                reader.skipValue();
                shapeFault = shapeFault.value_or("\"method\" must be a method name");
            }
        } else if (key == "dispid") {
            std::optional<std::int64_t> n;
            // Only a number that decodes to VT_I4 is a DISPID; a fraction, or any value
            // readVariant refuses, leaves n empty and records the fault.
            if (next == '-' || (next >= '0' && next <= '9')) {
                try {
                    Variant v = reader.readVariant();
                    if (v.vt == VT_I4) n = v.lVal;
                } catch (const ValueFault&) {
                }
            } else {
                reader.skipValue();
            }
            if (n)
                request.dispid = static_cast<DISPID>(*n);
            else
                shapeFault = shapeFault.value_or("\"dispid\" must be an integer");
        } else if (key == "args") {
            if (next != '[') {
                reader.skipValue();
                shapeFault = shapeFault.value_or("\"args\" must be an array");
                return;
            }
            reader.expect('[');
            if (reader.consume(']')) return;
            do {
                CallArgument arg;
                try {
                    arg.value = reader.readVariant();
                } catch (const ValueFault& f) {
                    // A value that cannot be decoded is kept with its fault so the error can name
                    // its argument position later.
                    arg.fault = f.what();
                }
                request.args.push_back(std::move(arg));
            } while (reader.consume(','));
            reader.expect(']');
        } else {
            reader.skipValue();  // members of later versions
        }
    });
    reader.expectEnd();
    if (shapeFault) throw HostError(400, E_INVALIDARG, *shapeFault);
    // Both or neither: {"method":"M","dispid":3} and {} are refused here.
    if (named == numbered) throw HostError(400, E_INVALIDARG, "name the method with either \"method\" or \"dispid\"");
    if (named) request.dispid.reset();
    return request;
}

// Members are written in a fixed order, with "error" only when set; the method reads only the
// outcome, so each run by the server's measuring passes writes the same bytes.
void CallOutcome::write(ReplySink& out) const {
    out.text() += "{\"args\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out.text() += ',';
        WriteJson(args[i], out);
    }
    out.text() += ']';
    if (error) {
        out.text() += ",\"error\":{\"description\":";
        appendJsonString(error->description, out.text());
        out.text() += ",\"hresult\":" + std::to_string(error->hresult) + ",\"source\":";
        appendJsonString(error->source, out.text());
        out.text() += '}';
    }
    out.text() += ",\"hresult\":" + std::to_string(hresult) + ",\"result\":";
    WriteJson(result, out);
    out.text() += '}';
    out.check();
}

CallOutcome InvokeFromJson(IDispatch* dispatch, const InterfaceInfo* info, CallRequest& request) {
    // Without an interface description the untyped path runs.
    return info ? invokeTyped(dispatch, *info, request) : invokeUntyped(dispatch, request);
}

}  // namespace oriel::host
