// Reading and writing the COM arguments of the methods: borrowed BSTRs in,
// BSTR and VARIANT slots out. Text inside the server is UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/bstr.h"
#include "platform/automation/variant.h"

namespace oriel {

// UTF-8 of a BSTR the caller owns (null reads as ""). A text holding the
// NUL character raises OleError (E_INVALIDARG).
std::string Text(BSTR text);
// Replaces *slot by the text; a null slot pointer is ignored.
void SetText(BSTR* slot, std::string_view utf8);
// Replaces *slot by the value; a null slot pointer is ignored.
void SetVariant(VARIANT* slot, Variant value);

}  // namespace oriel
