// Status codes of the class registry and of object creation that the
// automation layer does not define, and their texts for messages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/automation/hresult.h"

namespace oriel::registry {

// A Win32 error code as an HRESULT (facility 7).
constexpr HRESULT hresultFromWin32(std::uint32_t code) {
    return code == 0 ? S_OK : hresultOf((code & 0xFFFF) | 0x80070000u);
}

constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;

constexpr HRESULT REGDB_E_READREGDB = hresultOf(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hresultOf(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = hresultOf(0x80040152);
constexpr HRESULT CO_E_CLASSSTRING = hresultOf(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = hresultOf(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hresultOf(0x800401F9);

// The platform's text for `code`; codes of this header included.
std::string describeHresult(HRESULT code);

// "0x80040154" (upper-case hex, as tools print status codes).
std::string hresultHex(HRESULT code);

}  // namespace oriel::registry
