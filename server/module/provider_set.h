// The sixteen published providers of a server object, with their datasets,
// options, persistent fields, detail links and event handlers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packet/provider.h"

namespace oriel {

class TPublicServer;

class ProviderSet {
public:
    explicit ProviderSet(TPublicServer& server);

    packet::Provider dspTmp{"dspTmp"}, DspStaff{"DspStaff"}, dspActStaff{"dspActStaff"},
        dspCommanText{"dspCommanText"}, dspUpdPatCost{"dspUpdPatCost"}, dspMain{"dspMain"},
        dspGenSpPrice{"dspGenSpPrice"}, dspGreenOpen{"dspGreenOpen"}, dspGreenEnd{"dspGreenEnd"},
        dspMatAplP{"dspMatAplP"}, dspGenActLog{"dspGenActLog"}, dspQryPatCost{"dspQryPatCost"},
        dspInfect{"dspInfect"}, dspGETSTDEPID{"dspGETSTDEPID"}, dspStpPub{"dspStpPub"},
        dspQryUpdate{"dspQryUpdate"};

    // Letters compared without regard to case; oriel::Error "Provider not
    // exported: %s" for a name that is not published.
    packet::Provider& byName(std::string_view name);
    // The published names, sorted without regard to case.
    std::vector<std::string> names() const;
    // Only dspCommanText takes a client's statement text.
    bool allowsCommandText(const packet::Provider& provider) const { return &provider == &dspCommanText; }
    // Providers over the object's scratch components serve whatever those hold
    // now; the others reopen their dataset for each request.
    bool servesCurrentData(const packet::Provider& provider) const;

private:
    std::vector<packet::Provider*> all() const;
};

}  // namespace oriel
