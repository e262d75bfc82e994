// Where the host finds classes and makes objects: the class registry in
// production (registry_catalog.h). Failures return an HRESULT and may leave
// a message in the calling thread's error information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/unknown.h"

namespace oriel::host {

class ClassCatalog {
public:
    virtual ~ClassCatalog() = default;
    // A ProgID, or a CLSID in braces, to the class identifier.
    virtual HRESULT resolve(std::string_view progIdOrClsid, CLSID* clsid) = 0;
    // A new object of the class, queried for `iid`.
    virtual HRESULT create(REFCLSID clsid, REFIID iid, void** object) = 0;
    // A named value of the class's key (CLSID\{...}); nothing when absent.
    virtual std::optional<std::string> classValue(REFCLSID clsid, std::string_view name) = 0;
};

// The message of a failure just returned by a catalogue or an object: the
// thread's error information if any was left, else the code's text.
std::string FailureMessage(HRESULT code);

}  // namespace oriel::host
