#include "host/registry_catalog.h"

#include "platform/automation/errorinfo.h"
#include "platform/registry/com_runtime.h"
#include "platform/registry/registry_file.h"

namespace oriel::host {

HRESULT RegistryCatalog::resolve(std::string_view progIdOrClsid, CLSID* clsid) {
    if (!progIdOrClsid.empty() && progIdOrClsid.front() == '{') {
        auto parsed = GUID::tryParse(progIdOrClsid);
        if (!parsed) {
            SetErrorInfo(GUID_NULL, registry::kCreationErrorSource,
                         "Invalid class string: '" + std::string(progIdOrClsid) + "' is not a class identifier");
            return registry::CO_E_CLASSSTRING;
        }
        *clsid = *parsed;
        return S_OK;
    }
    return registry::CLSIDFromProgID(progIdOrClsid, clsid);
}

HRESULT RegistryCatalog::create(REFCLSID clsid, REFIID iid, void** object) {
    return registry::CoCreateInstance(clsid, nullptr, iid, object);
}

std::optional<std::string> RegistryCatalog::classValue(REFCLSID clsid, std::string_view name) {
    try {
        return registry::RegistryFile().load().value("CLSID\\" + clsid.toString(), name);
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable registry fails the creation itself, with its message
    }
}

}  // namespace oriel::host
