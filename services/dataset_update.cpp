// UpdateDataSet: a client's change packet saved with statements the caller
// wrote (the delta script, delta_script.h), each change bound through
// ExecDeltaStatement. Begins, commits and rolls back nothing: the caller's
// transaction, if any, decides.
#include "services/dataset_update.h"

#include "platform/automation/errors.h"
#include "server/module/com_args.h"
#include "server/module/packet_variant.h"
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

HRESULT TPublicServer::UpdateDataSet(VARIANT pi_Data, BSTR pi_Sql, LONG32 pi_Qry, BSTR* pv_Error) {
    return safecall([&] {
        db::Query* query = pi_Qry > 0 ? QueryByHandle(*this, pi_Qry) : nullptr;
        if (pi_Qry > 0 && !query)
            throw OleError(E_INVALIDARG, "UpdateDataSet: " + std::to_string(pi_Qry) +
                                             " is not the handle of a query of this object");
        ensureConnected();
        // No packet: nothing to do (an unassigned VARIANT counts as none).
        if (pi_Data.vt == VT_NULL || pi_Data.vt == VT_EMPTY) return;
        cdsTmp.close();
        cdsTmp.load(PacketFromVariant(pi_Data));
        if (!query) return;

        SetText(pv_Error, "");
        const DeltaScript script = ParseDeltaScript(Text(pi_Sql));
        for (cdsTmp.first(); !cdsTmp.eof(); cdsTmp.next()) {
            // Only a record of a change chooses statements: the old values of
            // a modified pair (its new values follow), an inserted or a
            // deleted row. Rows of a plain data packet and rows whose nested
            // rows alone changed are not changes of the row.
            std::string list;
            DeltaMode mode = DeltaMode::Changed;
            switch (cdsTmp.rowState()) {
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
                    std::string error = ExecDeltaStatement(cdsTmp, statement, *query, mode);
                    if (!error.empty()) {
                        SetText(pv_Error, error);
                        return;
                    }
                    if (pair) moved = true;
                }
                list.erase(0, end + 1);
                if (!pair) continue;
                if (!list.empty() && moved) {
                    moved = false;
                    cdsTmp.prior();  // back to the old values for the next statement
                } else if (list.empty() && !moved) {
                    cdsTmp.next();  // no statement ran: skip the new values
                }
            }
        }
    });
}

}  // namespace oriel
