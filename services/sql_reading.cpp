// sGetData and R_GetData: a client's SELECT statement run on qryTmp, all its
// rows returned as one data packet built by dspTmp.
#include "platform/packet/packet_variant.h"
#include "platform/packet/provider.h"
#include "server/module/com_args.h"
#include "server/module/error_forms.h"
#include "server/module/provider_set.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"
#include "services/bind_params.h"
#include "services/table_columns.h"

namespace oriel {
namespace {

constexpr const char* kRunFailedPrefix = "运行SQL语句:";
constexpr const char* kRunFailedSuffix = "时出错";
constexpr const char* kCallFailed = "N_中间服务器调用SQL语句失败！\r\n";

}  // namespace

HRESULT TPublicServer::sGetData(BSTR piSql, VARIANT* pvData, BSTR* pvError) {
    return safecall([&] {
        ensureConnected();
        const std::string sql = Text(piSql);
        // The database's message is not passed on; the statement is.
        GuardedWithMessage(pvError, kRunFailedPrefix + sql + kRunFailedSuffix, [&] {
            SetStatement(qryTmp, sql);
            qryTmp.open();
            providers->dspTmp.setDataSet(&qryTmp);
            SetVariant(pvData, packet::XmlVariant(providers->dspTmp.getRecordsXml()));
        });
        providers->dspTmp.setDataSet(nullptr);
    });
}

HRESULT TPublicServer::R_GetData(BSTR I_Sql, VARIANT I_Params, LONG32 I_IsUpdate, VARIANT* o_Result) {
    return safecall([&] {
        SetVariant(o_Result, Variant());
        const std::string sql = Text(I_Sql);
        const bool updatable = I_IsUpdate == 1;
        const std::string columns = updatable ? TableColumns(qryTmp, sql, "") : std::string();

        SetStatement(qryTmp, sql);
        qryTmp.params().clear();
        BindParams(I_Params, qryTmp.params());  // a malformed array is a COM failure
        try {
            qryTmp.open();
        } catch (const std::exception& e) {
            SetVariant(o_Result, Variant(kCallFailed + std::string(e.what())));
            return;
        }

        packet::Provider& dsp = providers->dspTmp;
        dsp.setDataSet(&qryTmp);
        dsp.clearFieldFlags();  // no marks left from an earlier call
        packet::Packet data = dsp.getRecords();
        if (updatable) {
            // A column whose name occurs nowhere in the table's column list
            // (a plain substring test) is neither written nor used to find
            // the row; the provider keeps the marks for later requests.
            for (packet::Field& field : data.fields) {
                if (field.isNested() || columns.find(field.name) != std::string::npos) continue;
                field.providerFlags &= ~(packet::pfInUpdate | packet::pfInWhere);
                dsp.setFieldFlags(field.name, field.providerFlags);
            }
        }
        SetVariant(o_Result, packet::ToVariant(data));
    });
}

}  // namespace oriel
