#include "server/module/provider_set.h"

#include <algorithm>

#include "platform/automation/errors.h"
#include "platform/text/ascii.h"
#include "server/module/persistent_fields.h"
#include "server/module/public_server.h"
#include "ward/application_link.h"

namespace oriel {

ProviderSet::ProviderSet(TPublicServer& s) {
    // dspTmp has no dataset until a method points it at qryTmp.
    DspStaff.setDataSet(&s.qryStaff);
    DspStaff.setPersistentFields(persistent::qryStaff());
    dspActStaff.setDataSet(&s.qryActStaff);
    dspActStaff.setPersistentFields(persistent::qryActStaff());
    dspCommanText.setDataSet(&s.qryCommanText);
    dspUpdPatCost.setDataSet(&s.spUpdPatCost);

    dspMain.setDataSet(&s.qryMain);
    dspMain.setPersistentFields(persistent::qryMain());
    dspMain.addDetail(s.qryBody).setPersistentFields(persistent::qryBody());

    dspGenSpPrice.setDataSet(&s.spGenSpPrice);
    dspGreenOpen.setDataSet(&s.spGreenOpen);
    dspGreenEnd.setDataSet(&s.spGreenEnd);

    dspMatAplP.setDataSet(&s.qryMatAplP);
    dspMatAplP.setPersistentFields(persistent::qryMatAplP());
    dspMatAplP.addDetail(s.qryMatAplC).setPersistentFields(persistent::qryMatAplC());

    dspGenActLog.setDataSet(&s.spGenActLog);
    dspQryPatCost.setDataSet(&s.qryPatCost);
    dspInfect.setDataSet(&s.qryInfect);
    dspGETSTDEPID.setDataSet(&s.spGETSTDEPID);
    dspStpPub.setDataSet(&s.stpPub);
    dspQryUpdate.setDataSet(&s.qryUpdate);

    // dspMain: the record events tie a transfer bill to its application bill
    // (ward/application_link.h); the other two are assigned and do nothing.
    dspMain.events.beforeGetRecords = [](packet::Provider&) {};
    dspMain.events.beforeApplyUpdates = [](packet::Provider&, const packet::Packet&) {};
    dspMain.events.beforeUpdateRecord = [&s](const std::string&, packet::ClientDataSet& delta, packet::UpdateKind kind,
                                             bool& applied) { dspMainBeforeUpdateRecord(s, delta, kind, applied); };
    dspMain.events.afterUpdateRecord = [&s](const std::string&, packet::ClientDataSet& delta, packet::UpdateKind kind) {
        dspMainAfterUpdateRecord(s, delta, kind);
    };

    // dspQryUpdateUpdateError: a rejected change ends the whole apply with
    // the database's message, unchanged; the error count is never raised.
    dspQryUpdate.events.onUpdateError = [](const std::exception& error, packet::ClientDataSet&,
                                           packet::UpdateKind) -> packet::ErrorResponse {
        throw Error(error.what());
    };
}

std::vector<packet::Provider*> ProviderSet::all() const {
    auto* self = const_cast<ProviderSet*>(this);
    return {&self->dspTmp,        &self->DspStaff,      &self->dspActStaff,  &self->dspCommanText,
            &self->dspUpdPatCost, &self->dspMain,       &self->dspGenSpPrice, &self->dspGreenOpen,
            &self->dspGreenEnd,   &self->dspMatAplP,    &self->dspGenActLog, &self->dspQryPatCost,
            &self->dspInfect,     &self->dspGETSTDEPID, &self->dspStpPub,    &self->dspQryUpdate};
}

packet::Provider& ProviderSet::byName(std::string_view name) {
    for (packet::Provider* p : all()) {
        if (text::EqualsIgnoringAsciiCase(p->name(), name)) return *p;
    }
    throw Error("Provider not exported: " + std::string(name));
}

std::vector<std::string> ProviderSet::names() const {
    std::vector<std::string> out;
    for (const packet::Provider* p : all()) out.push_back(p->name());
    std::sort(out.begin(), out.end(), text::LessIgnoringAsciiCase);
    return out;
}

bool ProviderSet::servesCurrentData(const packet::Provider& provider) const {
    return &provider == &dspTmp || &provider == &dspStpPub || &provider == &dspQryUpdate;
}

}  // namespace oriel
