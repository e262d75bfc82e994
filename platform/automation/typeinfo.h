// Compiled type information: the description of a dispatch interface that
// GetIDsOfNames and Invoke work from, and that remote hosts read to marshal
// arguments by their declared types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/automation/guid.h"
#include "platform/automation/variant.h"

namespace oriel {

enum class ParamDirection { In, Out, InOut };

struct ParamInfo {
    std::string_view name;
    VARTYPE type;  // the value's type: VT_I4, VT_BSTR, VT_VARIANT, VT_R8, VT_DATE, VT_BOOL
    ParamDirection direction = ParamDirection::In;
    bool retval = false;  // the method's result; not an argument of a late-bound call
};

// Calls the method on an object with arguments already coerced to their
// declared types, in declared order (retval included, last).
using MethodThunk = HRESULT (*)(void* object, VARIANT* args);

struct MethodInfo {
    std::string_view name;
    DISPID dispid;
    int slot;  // position in the function table, counted from the first slot after IDispatch's
    std::vector<ParamInfo> params;
    std::string_view help;
    MethodThunk call = nullptr;

    // Arguments of a late-bound call: the parameters without the retval.
    std::size_t argumentCount() const;
    const ParamInfo* retval() const;
};

struct InterfaceInfo {
    std::string_view name;
    GUID iid;
    std::string_view help;
    std::vector<MethodInfo> methods;  // in function-table order

    // Names compare without regard to case. nullptr when absent.
    const MethodInfo* findByName(std::string_view name) const;
    const MethodInfo* findByDispid(DISPID id) const;
};

struct TypeLibraryInfo {
    std::string_view name;
    std::string_view help;
    GUID libid;
    unsigned short majorVersion;
    unsigned short minorVersion;
};

}  // namespace oriel
