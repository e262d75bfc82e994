// IDispatch served from compiled type information: name lookup and a
// late-bound call that coerces every argument to its declared type, calls the
// method through its thunk and writes in/out values back.
#pragma once

#include "platform/automation/dispatch.h"
#include "platform/automation/typeinfo.h"

namespace oriel {

// GetIDsOfNames for one method name (further names, the parameters, are
// looked up among that method's parameters).
HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, OLECHAR** names, UINT count, DISPID* ids);

// Invoke. Arguments may be passed by value or by reference (VT_BYREF); after
// the call every in/out or out argument receives its value: through the
// reference, or, for an argument passed by value, in place (so a caller that
// owns the argument array reads all values back). A failing method makes the
// call return DISP_E_EXCEPTION with excepInfo filled from this thread's error
// information (scode = the method's HRESULT).
HRESULT DispatchInvoke(const InterfaceInfo& info, void* object, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

}  // namespace oriel
