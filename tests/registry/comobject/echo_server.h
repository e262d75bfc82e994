// Identity of the test server library's one class.
#pragma once

#include "platform/automation/guid.h"

namespace oriel::test {

inline constexpr CLSID CLSID_Echo = {0x6F1D2C40, 0x3B7A, 0x4E55, {0x9A, 0x1E, 0x0C, 0x47, 0x52, 0xD3, 0x8B, 0x11}};
inline constexpr const char* kEchoProgId = "OrielTest.Echo";
inline constexpr const char* kEchoClsidText = "{6F1D2C40-3B7A-4E55-9A1E-0C4752D38B11}";

}  // namespace oriel::test
