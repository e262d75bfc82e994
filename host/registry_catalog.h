// The class catalogue of the class registry file (ORIEL_REGISTRY): classes
// resolved and created as in-process servers, values read from CLSID\{...}.
#pragma once

#include "host/class_catalog.h"

namespace oriel::host {

class RegistryCatalog : public ClassCatalog {
public:
    HRESULT resolve(std::string_view progIdOrClsid, CLSID* clsid) override;
    HRESULT create(REFCLSID clsid, REFIID iid, void** object) override;
    std::optional<std::string> classValue(REFCLSID clsid, std::string_view name) override;
};

}  // namespace oriel::host
