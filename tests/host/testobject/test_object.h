// Identity of the test server library the host tests register: one dual
// interface whose methods cover every parameter form the host marshals.
// With HOST_TEST_REFUSE_ACTIVATION set, objects refuse activation (as the
// ward server does when its database cannot be reached).
#pragma once

#include "platform/automation/dispatch.h"

namespace oriel::hosttest {

// Answers IDispatch with type information.
inline constexpr CLSID CLSID_TestObject = {0x6B1D2A10, 0x3C4E, 0x4F5A, {0x9B, 0x21, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};
// The same object without type information (GetTypeInfoCount answers 0).
inline constexpr CLSID CLSID_UntypedObject = {0x6B1D2A10, 0x3C4E, 0x4F5A, {0x9B, 0x21, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}};
inline constexpr IID IID_ITestObject = {0x6B1D2A10, 0x3C4E, 0x4F5A, {0x9B, 0x21, 0x11, 0x22, 0x33, 0x44, 0x55, 0x10}};

inline constexpr const char* kTestProgId = "HostTest.Object";
inline constexpr const char* kUntypedProgId = "HostTest.Untyped";
inline constexpr const char* kTestErrorSource = "HostTest.Object";

using LONG32 = std::int32_t;

struct ITestObject : IDispatch {
    // DISPID 1: Result = a copy of piValue.
    virtual HRESULT Echo(VARIANT piValue, VARIANT* Result) = 0;
    // 2: Result = the platform's name of piValue's type ("Integer", "Array Byte", ...).
    virtual HRESULT TypeOf(VARIANT piValue, BSTR* Result) = 0;
    // 3: pvNum += piNum; pvText += piText; pvReal += piReal; pvWhen + 1 day;
    //    pvAny = [old pvAny, piNum]; pvFlag negated; poInfo = piWhen as text;
    //    Result = piReal > 0.
    virtual HRESULT Mix(LONG32 piNum, BSTR piText, double piReal, DATE piWhen, LONG32* pvNum, BSTR* pvText,
                        double* pvReal, DATE* pvWhen, VARIANT* pvAny, VARIANT_BOOL* pvFlag, BSTR* poInfo,
                        VARIANT_BOOL* Result) = 0;
    // 4: pvStep = 7, then fails with E_UNEXPECTED and error information
    //    (source kTestErrorSource, description piMessage); votes abort.
    //    Late-bound, a message starting "surrogate:" comes back in the
    //    EXCEPINFO after an unpaired surrogate, as a careless object makes it.
    virtual HRESULT Fail(BSTR piMessage, LONG32* pvStep) = 0;
    // 5: writes "sleeping N" to the event file, sleeps, writes "slept N".
    virtual HRESULT Sleep(LONG32 piMillis) = 0;
    // 6: waits until piParties calls (of any objects of the process) are
    //    inside Meet at once, or piWaitMillis pass; Result = how many met.
    virtual HRESULT Meet(LONG32 piParties, LONG32 piWaitMillis, LONG32* Result) = 0;
    // 7: creates a second object through the object context; Result = its
    //    instance number, poReport = "same-context" or "other-context".
    //    With piKeep the object is kept until this one is destroyed.
    virtual HRESULT Spawn(VARIANT_BOOL piKeep, BSTR* poReport, LONG32* Result) = 0;
    // 8: the instance number, the number of activations, and whether the
    //    activation ran with an object context.
    virtual HRESULT State(LONG32* poInstance, LONG32* poActivations, VARIANT_BOOL* poContextAtActivation) = 0;
    // 9: Result = a data packet of piMegabytes MiB of rows (quotes and line
    //    feeds that JSON escapes), made straight in its byte array.
    virtual HRESULT Big(LONG32 piMegabytes, VARIANT* Result) = 0;

protected:
    ~ITestObject() = default;
};

}  // namespace oriel::hosttest
