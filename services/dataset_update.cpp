// UpdateDataSet: a client's change packet saved with statements the caller
// wrote (the delta script, delta_script.h), each change bound through
// ExecDeltaStatement. Begins, commits and rolls back nothing: the caller's
// transaction, if any, decides.
#include "services/dataset_update.h"

#include <functional>

#include "platform/automation/errors.h"
#include "platform/packet/packet_variant.h"
#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "services/delta_script.h"
#include "services/delta_statement.h"

namespace oriel {

db::Query* QueryByHandle(TPublicServer& server, std::int32_t handle) {
    switch (handle) {
        case kQryTmpHandle: return &server.qryTmp;
        case kQryTmp1Handle: return &server.qryTmp1;
        default: return nullptr;
    }
}

namespace {

// `writeError` replaces the caller's error text; where it is not called the
// text stays as passed.
void updateDataSet(TPublicServer& server, const VARIANT& data, std::string_view text, std::int32_t queryHandle,
                   const std::function<void(const std::string&)>& writeError) {
    db::Query* query = queryHandle > 0 ? QueryByHandle(server, queryHandle) : nullptr;
    if (queryHandle > 0 && !query)
        throw OleError(E_INVALIDARG,
                       "UpdateDataSet: " + std::to_string(queryHandle) + " is not the handle of a query of this object");
    server.ensureConnected();
    // No packet: nothing to do (an unassigned VARIANT counts as none).
    if (data.vt == VT_NULL || data.vt == VT_EMPTY) return;
    packet::ClientDataSet& cds = server.cdsTmp;
    cds.close();
    cds.load(packet::FromVariant(data));
    if (!query) return;

    writeError("");
    const DeltaScript script = ParseDeltaScript(text);
    for (cds.first(); !cds.eof(); cds.next()) {
        // Only a record of a change chooses statements: the old values of a
        // modified pair (its new values follow), an inserted or a deleted
        // row. Rows of a plain data packet and rows whose nested rows alone
        // changed are not changes of the row.
        std::string list;
        DeltaMode mode = DeltaMode::Changed;
        switch (cds.rowState()) {
            case packet::RowState::Original: list = script.upd + ";"; break;
            case packet::RowState::Inserted:
                list = script.ins + ";";
                mode = DeltaMode::Inserted;
                break;
            case packet::RowState::Deleted:
                list = script.del + ";";
                mode = DeltaMode::Deleted;
                break;
            default: continue;
        }
        const bool pair = mode == DeltaMode::Changed;
        bool moved = false;  // the cursor stands on the new values of the pair
        while (!list.empty()) {
            const std::size_t end = list.find(';');
            const std::string statement = list.substr(0, end);
            if (!statement.empty()) {
                const std::string error = ExecDeltaStatement(cds, statement, *query, mode);
                if (!error.empty()) {
                    writeError(error);
                    return;  // later statements and changes are not run
                }
                if (pair) moved = true;
            }
            list.erase(0, end + 1);
            if (!pair) continue;
            if (!list.empty() && moved) {
                moved = false;
                cds.prior();  // back to the old values for the next statement
            } else if (list.empty() && !moved) {
                cds.next();  // no statement ran: skip the new values
            }
        }
    }
}

}  // namespace

void RunUpdateDataSet(TPublicServer& server, const VARIANT& data, std::string_view script, std::int32_t queryHandle,
                      std::string& error) {
    updateDataSet(server, data, script, queryHandle, [&](const std::string& text) { error = text; });
}

HRESULT TPublicServer::UpdateDataSet(VARIANT pi_Data, BSTR pi_Sql, LONG32 pi_Qry, BSTR* pv_Error) {
    return safecall([&] {
        updateDataSet(*this, pi_Data, Text(pi_Sql), pi_Qry, [&](const std::string& text) { SetText(pv_Error, text); });
    });
}

}  // namespace oriel
