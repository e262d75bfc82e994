// AdPatModInDep: moves a stay that has no bed yet to another ward of
// admission, with one action-log row naming both wards, then hands the
// patient to the archive hook.
//
// Moving into the observation ward turns state 10 into its waiting state 20,
// moving out of it turns 20 back into 10. The stay is read under its row
// lock, so the state written is never computed from a read that another
// change has overtaken (a patient bedded meanwhile is refused).
#include "admission/correction.h"
#include "admission/department_names.h"
#include "admission/not_yet_bedded.h"
#include "server/module/statement_steps.h"

namespace oriel {

HRESULT TPublicServer::AdPatModInDep(LONG32 piPatId, LONG32 piInDep, LONG32 piStf, BSTR* pvError) {
    return safecall([&] {
        LONG32 inid = 0;
        RunCorrection(*this, pvError, [&] {
            SetStatement(qryTmp, "SELECT INID, STATE, DEPID FROM PATNOW WHERE PATID = :pPatId FOR UPDATE");
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.open();
            const bool found = !qryTmp.isEmpty();
            inid = found ? qryTmp.fieldByName("Inid").asInteger() : 0;
            const LONG32 ward = found ? qryTmp.fieldByName("DepId").asInteger() : 0;
            const LONG32 state = found ? qryTmp.fieldByName("State").asInteger() : 0;

            if (piInDep == ward) Refuse(pvError, "要修改的入住病区与修改前的入住病区相同，修改无效！");
            if (!NotYetBedded(state, ward)) Refuse(pvError, "只有未分配床位的病人才可以修改入院科室");

            LONG32 newState = state;
            if (piInDep == kObservationWard && newState == kAdmitted) newState = kWaitingInObservation;
            if (ward == kObservationWard && newState == kWaitingInObservation) newState = kAdmitted;

            SetStatement(qryTmp, "UPDATE PATNOW SET DEPID = :pId, STATE = :pState WHERE PATID = :pPatId");
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.paramByName("pId").setValue(Value(piInDep));
            qryTmp.paramByName("pState").setValue(Value(newState));
            qryTmp.execSql();

            LogCorrection(*this, piStf, "CHGINDEP", piPatId, DepartmentChange(*this, inid, ward, piInDep), pvError);
        }, "修改病人入院病区时出错");
        adoc.setKeepConnection(false);
        ArchiveQuietly(*this, inid);
    });
}

}  // namespace oriel
