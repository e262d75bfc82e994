// R_UpdateData: a client dataset's change packet, filled earlier by
// R_GetData with the same statement, saved through dspQryUpdate: the
// provider writes the table that the statement reads.
//
// A packet is saved whole or not at all: the apply runs in a transaction of
// this method's own, and the first change the database rejects (raised by
// dspQryUpdate's update-error handler) rolls back every change of the packet
// before the caller is told of the failure. A transaction already open on
// the connection (no method leaves one) is joined and left to its owner.
#include "platform/packet/packet_variant.h"
#include "platform/packet/provider.h"
#include "server/module/com_args.h"
#include "server/module/provider_set.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"
#include "services/bind_params.h"

namespace oriel {
namespace {

constexpr const char* kSaveFailed = "N_中间服务器保存数据失败！";

// The message of the first failed row of an apply's error packet.
std::string firstError(const packet::ApplyResult& result) {
    const auto& fields = result.errors.fields;
    const auto column = packet::findField(fields, "ERROR_MESSAGE");
    for (const packet::Row& row : result.errors.rows)
        if (column && *column < row.values.size() && !row.values[*column].isNull())
            return row.values[*column].text();
    return "Record not saved";
}

}  // namespace

HRESULT TPublicServer::R_UpdateData(BSTR I_Sql, VARIANT I_Params, VARIANT I_Delta, VARIANT* o_Result) {
    return safecall([&] {
        SetVariant(o_Result, Variant());
        SetStatement(qryUpdate, Text(I_Sql));  // not run: it names the table and columns
        qryUpdate.params().clear();
        BindParams(I_Params, qryUpdate.params());  // a malformed array is a COM failure

        const bool own = !adoc.inTransaction();
        try {
            const packet::Packet delta = packet::FromVariant(I_Delta);
            if (own) {
                ensureConnected();
                adoc.beginTrans();
            }
            const packet::ApplyResult result = providers->dspQryUpdate.applyUpdates(delta, 0);
            // The update-error handler raises on the first rejected change; a
            // count is not expected, but it must not pass as success either.
            if (result.errorCount > 0) throw Error(firstError(result));
            if (own) adoc.commitTrans();
        } catch (const std::exception& e) {
            if (own) RollbackIfOpen(adoc);
            SetVariant(o_Result, Variant(kSaveFailed + std::string(e.what())));
            return;
        }
        SetVariant(o_Result, Variant(std::int32_t{1}));
    });
}

}  // namespace oriel
