// AdPatModInid: gives a patient a new inpatient number in every table that
// carries it (PATIENT, PATNOW, PATHIS, DEPOSIT), with one action-log row,
// then hands the new number to the archive hook.
//
// The new number must be free in all four tables, not only in PATIENT: a
// number left behind in a stay, an archived stay or a deposit would merge
// two patients' records. Both numbers must be positive, because negative
// numbers mark cancelled admissions and only cancelling may make them. The
// patient's master row is locked first, so two corrections of one patient
// run one after the other; two patients moved onto one free number are kept
// apart by PATIENT's key.
#include "admission/correction.h"
#include "server/module/statement_steps.h"

namespace oriel {
namespace {

constexpr const char* kNumberInUse = "目标住院号已经被使用";
constexpr const char* kNumberNotPositive = "住院号必须是正数";
constexpr const char* kFailed = "修改病人住院号时出错";

constexpr const char* kMoves[] = {
    "UPDATE PATIENT SET INID = :pId WHERE INID = :pInid",
    "UPDATE PATNOW SET INID = :pId WHERE INID = :pInid",
    "UPDATE PATHIS SET INID = :pId WHERE INID = :pInid",
    "UPDATE DEPOSIT SET INID = :pId WHERE INID = :pInid",
};

}  // namespace

HRESULT TPublicServer::AdPatModInid(LONG32 piOldInid, LONG32 piNewInid, LONG32 piStf, BSTR* pvError) {
    return safecall([&] {
        const bool committed = RunCorrection(*this, pvError, [&] {
            if (piOldInid <= 0 || piNewInid <= 0) Refuse(pvError, kNumberNotPositive);

            SetStatement(qryTmp, "SELECT INID FROM PATIENT WHERE INID = :pInid FOR UPDATE");
            qryTmp.paramByName("pInid").setValue(Value(piOldInid));
            qryTmp.open();

            SetStatement(qryTmp,
                         "SELECT INID FROM PATIENT WHERE INID = :pInid1 UNION ALL SELECT INID FROM PATNOW WHERE INID = "
                         ":pInid2 UNION ALL SELECT INID FROM PATHIS WHERE INID = :pInid3 UNION ALL SELECT INID FROM "
                         "DEPOSIT WHERE INID = :pInid4");
            for (const char* name : {"pInid1", "pInid2", "pInid3", "pInid4"})
                qryTmp.paramByName(name).setValue(Value(piNewInid));
            qryTmp.open();
            if (!qryTmp.isEmpty()) Refuse(pvError, kNumberInUse);

            for (const char* move : kMoves) {
                SetStatement(qryTmp, move);
                qryTmp.paramByName("pInid").setValue(Value(piOldInid));
                qryTmp.paramByName("pId").setValue(Value(piNewInid));
                qryTmp.execSql();
            }

            SetStatement(qryTmp, "SELECT PATID,BalClsId FROM PATNOW WHERE INID = :pInid ORDER BY PATID DESC");
            qryTmp.paramByName("pInid").setValue(Value(piNewInid));
            qryTmp.open();
            qryTmp.first();
            const LONG32 patId = qryTmp.isEmpty() ? 0 : qryTmp.fieldByName("PatId").asInteger();

            LogCorrection(*this, piStf, "CHGINID", patId,
                          "住院号:" + std::to_string(piOldInid) + "改为" + std::to_string(piNewInid), pvError);
        }, kFailed);
        if (!committed) return;
        adoc.setKeepConnection(false);
        ArchiveQuietly(*this, piNewInid);
    });
}

}  // namespace oriel
