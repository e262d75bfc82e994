// PatSiInfoGet / PatSiInfoSave: a stay's insurance records and the list of
// insurers as data packets for the ward client, and the client's changes to
// those records written back through the scratch provider.
//
// The records packet carries the insurer's name (LKSINM) for display only:
// its provider flags are cleared, so a change packet made from it never
// writes or searches by it. A stay that cannot be found gives an empty,
// well-formed records packet (the insurers still come).
#include "platform/packet/packet_variant.h"
#include "platform/packet/provider.h"
#include "server/module/com_args.h"
#include "server/module/provider_set.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {
namespace {

// The newest stay of the inpatient number in `table`; 0 when none.
LONG32 NewestStay(db::Query& query, const char* statement, LONG32 inid) {
    SetStatement(query, statement);
    query.paramByName("pInid").setValue(Value(inid));
    query.open();
    return query.isEmpty() ? 0 : query.fieldByName("PatId").asInteger();
}

}  // namespace

HRESULT TPublicServer::PatSiInfoGet(LONG32 piInid, LONG32 piPatId, VARIANT* pvPatSiData, VARIANT* pvSiCorpData,
                                    BSTR* pvError) {
    return safecall([&] {
        ensureConnected();
        LONG32 patId = 0;
        if (piInid > 0) {
            patId = NewestStay(qryTmp, "SELECT PatId FROM PatNow WHERE Inid = :pInid ORDER BY PatId DESC", piInid);
            if (patId == 0)
                patId = NewestStay(qryTmp, "SELECT PatId FROM PatHis WHERE Inid = :pInid ORDER BY PatId DESC", piInid);
        } else if (piPatId > 0) {
            patId = piPatId;
        }

        packet::Provider& dsp = providers->dspTmp;
        dsp.setDataSet(&qryTmp);
        SetStatement(qryTmp,
                     "SELECT A.INSTM,A.INSSTF,A.POSTSYS,A.SICORPID,A.PATID,A.WASDATE,       "
                     "A.WASSTF,A.ISMZ,A.OPSOURCE,B.NAME LKSINM                  FROM CCPATSIINFO A, CCSICORP B        "
                     "                         WHERE A.SICORPID = B.ID                                          AND "
                     "A.PatId = :pPatId AND ISMZ = 0                         ");
        qryTmp.paramByName("pPatId").setValue(Value(patId));
        dsp.setFieldFlags("LKSINM", 0);
        SetVariant(pvPatSiData, packet::XmlVariant(dsp.getRecordsXml()));

        SetStatement(qryTmp, "SELECT * FROM CCSICORP ORDER BY ID");
        dsp.clearFieldFlags();
        SetVariant(pvSiCorpData, packet::XmlVariant(dsp.getRecordsXml()));
        dsp.setDataSet(nullptr);
    });
}

HRESULT TPublicServer::PatSiInfoSave(VARIANT* pvPatSiDta, BSTR* pvError) {
    return safecall([&] {
        packet::Provider& dsp = providers->dspTmp;
        try {
            ensureConnected();
            SetStatement(qryTmp, "SELECT * FROM ccPatSiInfo WHERE 1 = 0");
            dsp.setDataSet(&qryTmp);
            const packet::ApplyResult result =
                dsp.applyUpdates(packet::FromVariant(pvPatSiDta ? *pvPatSiDta : Variant()), 0);
            dsp.setDataSet(nullptr);
            if (result.errorCount > 0) throw std::runtime_error("rows failed");
        } catch (const std::exception&) {
            SetText(pvError, "保存修改数据时出错");
            dsp.setDataSet(nullptr);
        }
    });
}

}  // namespace oriel
