// ClinPatMan: saves in one transaction what an outpatient registration client
// changed about one outpatient: the clinpatient record (a change packet),
// copied with the age into every ClinPatVisit row of the number; the photo of
// clinpatientEx (a data packet, first record); new ClinpatLog rows (a change
// packet). Each part is optional (null or empty). pvError holds "保存资料出错！"
// until the commit, then is empty; a failure rolls everything back and appends
// its message.
//
// A number that has no clinpatient row once the changes are applied is
// refused: its visit rows would otherwise be overwritten with an empty name,
// sex and place and an age of 0.
#include <cmath>

#include "platform/automation/oledate.h"
#include "platform/automation/variant.h"
#include "platform/packet/packet_variant.h"
#include "server/module/com_args.h"
#include "server/module/provider_set.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {
namespace {

constexpr const char* kSaveFailed = "保存资料出错！";

// clang-format off
constexpr const char* kPatientTable = "select * from clinpatient where 1=0";
constexpr const char* kPatientRow = "select mzno,name, sexid,PlaId,birdate,sysdate from clinpatient where mzno=:pMzno";
constexpr const char* kVisitUpdate = " Update  ClinPatVisit                                           Set name = :pName, SexID = :SexID, PlaID = :PlaID, age = :age  Where Mzno = :pMzno                                           ";
constexpr const char* kPhotoRow = "select * from clinpatientEx where mzno=:pMzno";
constexpr const char* kPhotoUpdate = "update clinpatientEx set photo = :photo where mzno = :pMzno";
constexpr const char* kPhotoInsert = "insert into clinpatientEx (mzno, photo) values (:mzno, :photo)";
constexpr const char* kLogTable = "select * from ClinpatLog where mzno=''";
// clang-format on

bool absent(const VARIANT& value) { return value.vt == VT_NULL || value.vt == VT_EMPTY; }

// Age in years: calendar years between the birth date and today; for a child
// born this calendar year, months / 12 to two places (January to April: 0.25).
// A null birth date reads as 1899-12-30.
double ageInYears(OleDate today, OleDate birth) {
    DateTimeParts now = OleDateToParts(today), born = OleDateToParts(birth);
    int years = now.year - born.year;
    if (years != 0) return years;
    return std::round((now.month - born.month) / 12.0 * 100.0) / 100.0;
}

}  // namespace

HRESULT TPublicServer::ClinPatMan(BSTR piMzNo, VARIANT piClinPat, VARIANT piClinPatEx, VARIANT piClinPatLog,
                                  BSTR* pvError) {
    return safecall([&] {
        SetText(pvError, kSaveFailed);
        if (!adoc.keepConnection()) adoc.setKeepConnection(true);
        ensureConnected();
        if (!adoc.inTransaction()) adoc.beginTrans();
        try {
            const std::string mzNo = Text(piMzNo);
            packet::Provider& dspQryUpdate = providers->dspQryUpdate;
            // The table of each apply is the one qryUpdate's statement names.
            dspQryUpdate.setTableName("");
            dspQryUpdate.clearFieldFlags();

            if (!absent(piClinPat)) {
                SetStatement(qryUpdate, kPatientTable);
                qryUpdate.open();
                dspQryUpdate.applyUpdates(packet::FromVariant(piClinPat), 0);

                SetStatement(qryTmp, kPatientRow);
                qryTmp.paramByName("pMzno").setValue(Value(mzNo));
                qryTmp.open();
                if (qryTmp.isEmpty()) throw Error("门诊号" + mzNo + "没有门诊病人资料");
                double age = ageInYears(qryTmp.fieldByName("sysdate").asDateTime(),
                                        qryTmp.fieldByName("birdate").asDateTime());

                SetStatement(qryUpdate, kVisitUpdate);
                qryUpdate.paramByName("pName").setValue(Value(qryTmp.fieldByName("name").asString()));
                qryUpdate.paramByName("SexID").setValue(Value(qryTmp.fieldByName("sexid").asInteger()));
                qryUpdate.paramByName("PlaID").setValue(Value(qryTmp.fieldByName("PlaId").asInteger()));
                qryUpdate.paramByName("age").setValue(Value(age));
                qryUpdate.paramByName("pMzno").setValue(Value(mzNo));
                qryUpdate.execSql();
            }

            if (!absent(piClinPatEx)) {
                cdsTmp.close();
                cdsTmp.load(packet::FromVariant(piClinPatEx));
                cdsTmp.first();
                const std::string exMzNo = cdsTmp.fieldByName("mzno").asString();
                SetStatement(qryUpdate, kPhotoRow);
                qryUpdate.paramByName("pMzno").setValue(Value(exMzNo));
                qryUpdate.open();
                const bool exists = !qryUpdate.isEmpty();
                Value photo = cdsTmp.fieldByName("photo").value();
                if (exists) {
                    SetStatement(qryUpdate, kPhotoUpdate);
                    qryUpdate.paramByName("pMzno").setValue(Value(exMzNo));
                } else {
                    SetStatement(qryUpdate, kPhotoInsert);
                    qryUpdate.paramByName("mzno").setValue(Value(exMzNo));
                }
                qryUpdate.paramByName("photo").setValue(std::move(photo));
                qryUpdate.execSql();
            }

            if (!absent(piClinPatLog)) {
                SetStatement(qryUpdate, kLogTable);
                qryUpdate.open();
                dspQryUpdate.applyUpdates(packet::FromVariant(piClinPatLog), 0);
            }

            adoc.commitTrans();
            SetText(pvError, "");
        } catch (const std::exception& e) {
            RollbackIfOpen(adoc);
            SetText(pvError, std::string(kSaveFailed) + e.what());
        }
    });
}

}  // namespace oriel
