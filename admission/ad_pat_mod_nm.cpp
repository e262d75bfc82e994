// AdPatModNm: renames a patient in the master record and in every current
// stay of the inpatient number (archived stays keep the name they had), with
// one action-log row naming the old and the new name, then hands the number
// to the archive hook.
//
// The newest stay is read under its lock, so the old name in the log is the
// one this change replaced even when two clerks rename at once.
#include "admission/correction.h"
#include "server/module/statement_steps.h"

namespace oriel {

HRESULT TPublicServer::AdPatModNm(LONG32 piInid, BSTR piPatNm, LONG32 piStf, BSTR* pvError) {
    return safecall([&] {
        const std::string newName = Text(piPatNm);
        const bool committed = RunCorrection(*this, pvError, [&] {
            SetStatement(qryTmp, "SELECT PATID, PATNM FROM PATNOW WHERE INID = :pInid ORDER BY PATID DESC FOR UPDATE");
            qryTmp.paramByName("pInid").setValue(Value(piInid));
            qryTmp.open();
            qryTmp.first();
            const LONG32 patId = qryTmp.isEmpty() ? 0 : qryTmp.fieldByName("PatId").asInteger();
            const std::string oldName = qryTmp.isEmpty() ? "" : qryTmp.fieldByName("PatNm").asString();

            for (const char* rename : {"UPDATE PATNOW SET PATNM = :pPatNm WHERE INID = :pInid",
                                       "UPDATE PATIENT SET PATNM = :pPatNm WHERE INID = :pInid"}) {
                SetStatement(qryTmp, rename);
                qryTmp.paramByName("pInid").setValue(Value(piInid));
                qryTmp.paramByName("pPatNm").setValue(Value(newName));
                qryTmp.execSql();
            }

            LogCorrection(*this, piStf, "CHGPATNM", patId,
                          "住院号:" + std::to_string(piInid) + " 的" + oldName + "改为" + newName, pvError);
        }, "修改病人姓名时出错");
        if (!committed) return;
        adoc.setKeepConnection(false);
        ArchiveQuietly(*this, piInid);
    });
}

}  // namespace oriel
