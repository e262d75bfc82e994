// AdPatModStDept: changes the accounting department of a stay that has no
// bed yet, with one action-log row naming both departments. The ward and the
// state stay as they are. The stay is read under its row lock, so a patient
// bedded meanwhile is refused instead of judged on a stale read.
#include "admission/correction.h"
#include "admission/department_names.h"
#include "admission/not_yet_bedded.h"
#include "server/module/statement_steps.h"

namespace oriel {

HRESULT TPublicServer::AdPatModStDept(LONG32 piPatId, LONG32 piStDept, LONG32 piStf, BSTR* pvError) {
    return safecall([&] {
        RunCorrection(*this, pvError, [&] {
            SetStatement(qryTmp, "SELECT INID, STATE, DEPID, STDEPT FROM PATNOW WHERE PATID = :pPatId FOR UPDATE");
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.open();
            const bool found = !qryTmp.isEmpty();
            const LONG32 inid = found ? qryTmp.fieldByName("Inid").asInteger() : 0;
            const LONG32 stDept = found ? qryTmp.fieldByName("StDept").asInteger() : 0;
            if (piStDept == stDept) Refuse(pvError, "要修改的核算科室与修改前的核算科室相同，修改无效！");

            const LONG32 state = found ? qryTmp.fieldByName("State").asInteger() : 0;
            const LONG32 ward = found ? qryTmp.fieldByName("DepId").asInteger() : 0;
            if (!NotYetBedded(state, ward)) Refuse(pvError, "只有未分配床位的病人才可以修改核算科室");

            SetStatement(qryTmp, "UPDATE PATNOW SET STDEPT = :pId WHERE PATID = :pPatId");
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.paramByName("pId").setValue(Value(piStDept));
            qryTmp.execSql();

            LogCorrection(*this, piStf, "CHGSTDEPT", piPatId, DepartmentChange(*this, inid, stDept, piStDept),
                          pvError);
        }, [](const std::exception& e) { return std::string("修改病人核算科室时出错") + e.what(); });
        adoc.setKeepConnection(false);
    });
}

}  // namespace oriel
