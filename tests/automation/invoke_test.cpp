// Late-bound calls from compiled type information: in/out values travel back
// through the caller's references, and a value a reference cannot hold is
// reported instead of silently leaving the old one.
#include <gtest/gtest.h>

#include "platform/automation/invoke.h"

namespace oriel {
namespace {

// Writes a text into its only in/out parameter.
HRESULT writeText(void*, VARIANT* args) {
    SysFreeString(args[0].bstrVal);
    args[0].bstrVal = Bstr("not a number").detach();
    return S_OK;
}

const InterfaceInfo& writer() {
    static const InterfaceInfo info{
        "IWriter", GUID_NULL, "", {{"Write", 1, 1, {{"text", VT_BSTR, ParamDirection::InOut}}, "", writeText}}};
    return info;
}

TEST(DispatchInvoke, InOutValuesComeBackThroughTheCallersReference) {
    BSTR text = Bstr("before").detach();
    VARIANT arg;
    arg.vt = VT_BYREF | VT_BSTR;
    arg.pbstrVal = &text;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXPECT_EQ(DispatchInvoke(writer(), nullptr, 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Bstr::attach(text).toUtf8(), "not a number");
}

TEST(DispatchInvoke, AValueTheReferenceCannotHoldIsReported) {
    std::int32_t number = 7;
    VARIANT arg;
    arg.vt = VT_BYREF | VT_I4;
    arg.plVal = &number;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    UINT argErr = 99;
    EXPECT_EQ(DispatchInvoke(writer(), nullptr, 1, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    EXPECT_EQ(number, 7);
}

}  // namespace
}  // namespace oriel
