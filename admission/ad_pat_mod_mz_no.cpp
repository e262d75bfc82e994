// AdPatModMzNo: gives a patient a new outpatient number in every current stay
// and in the master record, with one action-log row naming the old number
// (the master record's) and the new one. The archive hook hears of the
// patient whether the change was kept or not; the connection stays kept.
#include "admission/correction.h"
#include "server/module/statement_steps.h"

namespace oriel {

HRESULT TPublicServer::AdPatModMzNo(BSTR piMzNo, LONG32 piInid, LONG32 piStf, BSTR* pvError) {
    return safecall([&] {
        const std::string newMzNo = Text(piMzNo);
        RunCorrection(*this, pvError, [&] {
            SetStatement(qryTmp, "SELECT PATID FROM PATNOW WHERE INID = :pInid ORDER BY PATID DESC");
            qryTmp.paramByName("pInid").setValue(Value(piInid));
            qryTmp.open();
            qryTmp.first();
            const LONG32 patId = qryTmp.isEmpty() ? 0 : qryTmp.fieldByName("PatId").asInteger();

            SetStatement(qryTmp, "UPDATE PATNOW SET MzNo = :pMzNo WHERE INID = :pInid");
            qryTmp.paramByName("pInid").setValue(Value(piInid));
            qryTmp.paramByName("pMzNo").setValue(Value(newMzNo));
            qryTmp.execSql();

            // The master row is locked while its old number is read, so the
            // log names the number this change replaced.
            SetStatement(qryTmp, "SELECT MzNo FROM PATIENT WHERE INID = :pInid FOR UPDATE");
            qryTmp.paramByName("pInid").setValue(Value(piInid));
            qryTmp.open();
            const std::string oldMzNo = qryTmp.isEmpty() ? "" : qryTmp.fieldByName("MzNo").asString();

            SetStatement(qryTmp, "UPDATE PATIENT SET MzNo = :pMzNo WHERE INID = :pInid");
            qryTmp.paramByName("pInid").setValue(Value(piInid));
            qryTmp.paramByName("pMzNo").setValue(Value(newMzNo));
            qryTmp.execSql();

            LogCorrection(*this, piStf, "CHGCLINID", patId,
                          "住院号:" + std::to_string(piInid) + " " + oldMzNo + "改为" + newMzNo, pvError);
        }, "修改病人诊疗号时出错");
        ArchiveQuietly(*this, piInid);
    });
}

}  // namespace oriel
