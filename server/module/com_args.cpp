#include "server/module/com_args.h"

#include "platform/automation/errors.h"
#include "platform/text/encoding.h"

namespace oriel {

// A NUL inside a BSTR would end the text wherever it meets C strings (the
// database's client library among them), so a statement or a value would be
// cut silently; such an argument is refused instead.
std::string Text(BSTR text) {
    const std::u16string_view view = BstrView(text);
    if (const auto nul = view.find(u'\0'); nul != std::u16string_view::npos)
        throw OleError(E_INVALIDARG, "A text argument contains the NUL character (at position " +
                                         std::to_string(nul + 1) + "); it is refused rather than cut there");
    return text::Utf16ToUtf8(view);
}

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
