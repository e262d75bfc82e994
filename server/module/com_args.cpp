#include "server/module/com_args.h"

#include "platform/text/encoding.h"

namespace oriel {

std::string Text(BSTR text) { return text::Utf16ToUtf8(BstrView(text)); }

void SetText(BSTR* slot, std::string_view utf8) {
    if (!slot) return;
    Bstr value(utf8);
    SysFreeString(*slot);
    *slot = value.detach();
}

void SetVariant(VARIANT* slot, Variant value) {
    if (!slot) return;
    VariantClear(slot);
    *slot = value.detach();
}

}  // namespace oriel
