// AdPatModOther: saves a ward client's edit of an inpatient's personal data
// (PATIENT, and the part of it that every current stay repeats in PATNOW)
// and of the admission data of one stay (PATNOW), in one transaction with
// one action-log row, then hands the inpatient number to the archive hook.
// For a stay of class 12 or 13 the bureau hears what concerns it: a new SI
// number registers the newest stay afresh (NhSiReg, which cancels the old
// registration first); a new admission date or diagnosis of the edited stay
// is sent as a "05" change.
//
// Each of the two packets is optional and holds the client dataset's change
// of one record (edited_row.h). Only what the client changed is written: a
// field nobody touched keeps what the database holds (null stays null), a
// field the client cleared becomes null. Every value is bound with its
// column's type and the keys are read as numbers, so nothing a client sends
// is ever read as SQL. Only the packets that were passed are compared for
// the bureau: an edit of the stay alone never re-registers it, an edit of
// the personal data alone never sends a "05".
//
// The stay and the patient's rows are locked before anything is read, so
// what the bureau is told is decided on rows no other clerk changes
// meanwhile. The action-log row is written before the bureau is called, so
// only the commit can fail after the bureau accepted; a registration made
// in this call is then cancelled again (and the error log names the
// registration it had replaced, which the bureau no longer holds).
#include <optional>
#include <set>

#include "admission/correction.h"
#include "admission/edited_row.h"
#include "insurance/si_gateway.h"
#include "insurance/si_library.h"
#include "insurance/si_request.h"
#include "platform/automation/errorinfo.h"
#include "platform/automation/errors.h"
#include "platform/automation/oledate.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"
#include "services/delta_statement.h"

namespace oriel {
namespace {

constexpr const char* kFailed = "修改病人资料时出错";
constexpr const char* kNoPatient = "找不到病人资料！";

bool BureauClass(LONG32 balClsId) { return balClsId == 12 || balClsId == 13; }

// Personal data that PATIENT and every current stay of the patient hold.
enum class ColumnType { Text, Integer, DateTime };
struct SharedColumn {
    const char* name;
    ColumnType type;
};
constexpr SharedColumn kSharedColumns[] = {
    {"PYCODE", ColumnType::Text},     {"CUSCODE", ColumnType::Text}, {"SEXID", ColumnType::Integer},
    {"MRGID", ColumnType::Integer},   {"PRFID", ColumnType::Integer}, {"CNYID", ColumnType::Integer},
    {"IDNO", ColumnType::Text},       {"SICODE", ColumnType::Text},  {"BIRDATE", ColumnType::DateTime},
};

// The client's new value as the column takes it; a value that is not of
// the column's type throws (ConvertError).
Value ColumnValue(const packet::DataField& field, ColumnType type) {
    if (field.isNull()) return Value();
    switch (type) {
        case ColumnType::Integer: return Value(field.asInteger());
        case ColumnType::DateTime: return Value(field.asDateTime());
        case ColumnType::Text: break;
    }
    return Value(field.asString());
}

// The changed shared columns: their assignments and their bound values.
struct SharedChanges {
    std::string list;
    std::vector<std::pair<const char*, Value>> values;
};

SharedChanges ChangedSharedColumns(packet::ClientDataSet& cds) {
    SharedChanges changes;
    for (const SharedColumn& column : kSharedColumns) {
        if (!FieldChanged(cds, column.name)) continue;
        if (!changes.list.empty()) changes.list += ", ";
        changes.list += std::string(column.name) + " = :" + column.name;
        changes.values.emplace_back(column.name, ColumnValue(cds.fieldByName(column.name), column.type));
    }
    return changes;
}

void WriteSharedColumns(db::Query& query, const char* table, const SharedChanges& changes, LONG32 inid) {
    SetStatement(query, std::string("UPDATE ") + table + " SET " + changes.list + " WHERE INID = :pInid");
    for (const auto& [name, value] : changes.values) query.paramByName(name).setValue(value);
    query.paramByName("pInid").setValue(Value(inid));
    query.execSql();
}

// A moment to the second as text, "" for none: the packet's and the
// database's forms of one value compare equal.
std::string Moment(bool isNull, OleDate date) { return isNull ? std::string() : FormatOleDate(date); }

}  // namespace

HRESULT TPublicServer::AdPatModOther(VARIANT piPatDta, VARIANT piPatNDta, LONG32 piStf, BSTR* pvError) {
    return safecall([&] {
        const bool personal = PacketPassed(piPatDta), stay = PacketPassed(piPatNDta);
        std::optional<LONG32> inid;     // the patient, once a packet named it
        std::string serial;             // of a registration made in this call
        std::string replacedSerial;     // the registration it replaced
        LONG32 registeredStay = 0;

        RunCorrection(*this, pvError, [&] {
            cdsTmp.close();

            // Whose data it is, before anything is written.
            std::optional<std::string> oldSiCode;  // armed by the personal packet
            LONG32 stayId = 0;
            std::optional<std::string> oldInDate, oldInDiagn;  // armed by the stay packet
            if (stay) {
                LoadEditedRow(cdsTmp, piPatNDta);
                stayId = OldKey(cdsTmp, "PATID");
                inid = OldKey(cdsTmp, "INID");
                if (const packet::DataField* f = cdsTmp.findField("InDate"))
                    oldInDate = Moment(f->isNull(), f->asDateTime());
                if (const packet::DataField* f = cdsTmp.findField("InDiagn")) oldInDiagn = f->asString();

                SetStatement(qryTmp, "SELECT INID FROM PATNOW WHERE PATID = :pPatId FOR UPDATE");
                qryTmp.paramByName("pPatId").setValue(Value(stayId));
                qryTmp.open();
                if (qryTmp.isEmpty()) Refuse(pvError, kNoPatient);
                // The stay moved to another inpatient number since the client read it.
                if (qryTmp.fieldByName("INID").asInteger() != *inid) Refuse(pvError, kFailed);
            }
            if (personal) {
                LoadEditedRow(cdsTmp, piPatDta);
                const LONG32 patient = OldKey(cdsTmp, "INID");
                if (inid && *inid != patient) Refuse(pvError, kFailed);  // two patients' packets
                inid = patient;
                const packet::DataField* siCode = cdsTmp.findField("SiCode");
                oldSiCode = siCode ? siCode->asString() : std::string();
            }

            // The patient's current stays, then the master record.
            std::set<LONG32> currentStays;
            if (inid) {
                SetStatement(qryTmp, "SELECT PATID FROM PATNOW WHERE INID = :pInid ORDER BY PATID FOR UPDATE");
                qryTmp.paramByName("pInid").setValue(Value(*inid));
                qryTmp.open();
                for (qryTmp.first(); !qryTmp.eof(); qryTmp.next())
                    currentStays.insert(qryTmp.fieldByName("PATID").asInteger());
                SetStatement(qryTmp, "SELECT INID FROM PATIENT WHERE INID = :pInid FOR UPDATE");
                qryTmp.paramByName("pInid").setValue(Value(*inid));
                qryTmp.open();
                if (personal && qryTmp.isEmpty()) Refuse(pvError, kNoPatient);
            }

            // Personal data (cdsTmp holds its packet).
            if (personal) {
                const std::string list = ChangedAssignments(
                    cdsTmp, {"NatID", "PlaID", "Addr", "ZipCode", "RelNm", "RelID", "RelAddr", "RelPhn", "RelZpCd",
                             "CorpNm", "CorpAddr", "CorpPhn", "CorpZpCd", "AddrBorn"});
                if (!list.empty()) {
                    cdsTmp.first();
                    const std::string error = ExecDeltaStatement(
                        cdsTmp, "UPDATE PATIENT SET " + list + "  WHERE INID = :OLD_INID", qryTmp, DeltaMode::Changed);
                    if (!error.empty()) Refuse(pvError, error);
                }
                const SharedChanges shared = ChangedSharedColumns(cdsTmp);
                if (!shared.list.empty()) {
                    WriteSharedColumns(qryTmp, "PATIENT", shared, *inid);
                    WriteSharedColumns(qryTmp, "PATNOW", shared, *inid);
                }
            }

            // The stay's admission data.
            if (stay) {
                LoadEditedRow(cdsTmp, piPatNDta);
                const std::string list =
                    ChangedAssignments(cdsTmp, {"INDATE", "INCON", "DOCID", "ISUSESLFPAY", "INDIAGN"});
                if (!list.empty()) {
                    cdsTmp.first();
                    const std::string error = ExecDeltaStatement(
                        cdsTmp, "UPDATE PATNOW SET " + list + "   WHERE PATID = :OLD_PATID", qryTmp, DeltaMode::Changed);
                    if (!error.empty()) Refuse(pvError, error);
                }
            }

            // What the bureau must hear, decided on the rows as now written.
            LONG32 newest = 0;
            bool reRegister = false;
            std::string change;
            if (inid) {
                SetStatement(qryTmp,
                             "SELECT PATID,Inid,Inhtms,BalClsId,indate,inDiagn,sicode      from Patnow where "
                             "inid=:pInid1      union      select a.PATID,a.Inid,a.Inhtms,b.BalClsId,a.indate,'没有诊断' "
                             "inDiagn,b.sicode   From pathis a,patient b      where a.inid=b.inid and b.inid=:pInid2      "
                             "Order by Patid desc");
                qryTmp.paramByName("pInid1").setValue(Value(*inid));
                qryTmp.paramByName("pInid2").setValue(Value(*inid));
                qryTmp.open();
                if (qryTmp.isEmpty()) Refuse(pvError, kNoPatient);
                newest = qryTmp.fieldByName("PatId").asInteger();

                // A new SI number registers the newest stay afresh, when it is
                // a current stay (an archived one has nothing to change).
                const std::string siCode = qryTmp.fieldByName("sicode").asString();
                if (oldSiCode && currentStays.contains(newest) &&
                    BureauClass(qryTmp.fieldByName("BalClsId").asInteger()) && *oldSiCode != siCode) {
                    if (TrimBlanksAndControls(siCode).empty() || siCode == "0") Refuse(pvError, "社保号不能为空或0！");
                    reRegister = true;
                }

                // A new admission date or diagnosis of the edited stay is a
                // change of its registration, unless it is registered afresh.
                if (stay && !(reRegister && stayId == newest)) {
                    SetStatement(qryTmp, "SELECT BalClsId, InDate, InDiagn FROM PATNOW WHERE PATID = :pPatId");
                    qryTmp.paramByName("pPatId").setValue(Value(stayId));
                    qryTmp.open();
                    db::Field& inDate = qryTmp.fieldByName("InDate");
                    const std::string inDiagn = qryTmp.fieldByName("InDiagn").asString();
                    const bool dateChanged = oldInDate && *oldInDate != Moment(inDate.isNull(), inDate.asDateTime());
                    const bool diagnosisChanged = oldInDiagn && *oldInDiagn != inDiagn;
                    if (BureauClass(qryTmp.fieldByName("BalClsId").asInteger()) && (dateChanged || diagnosisChanged)) {
                        if (inDate.isNull()) Refuse(pvError, "出错,该住院没有入院日期！");
                        const std::string mask =
                            std::string("00") + (dateChanged ? "1" : "0") + (diagnosisChanged ? "1" : "0") + "000";
                        try {
                            change = SiRequest({"05", SiVisitNumber(stayId), "", "", SiDate(inDate.asDateTime()),
                                                inDiagn, "", "", "", mask});
                        } catch (const SiFieldError& e) {
                            Refuse(pvError, e.what());
                        }
                    }
                }
            }

            LogCorrection(*this, piStf, "CHGPATOTH", newest,
                          "住院号:" + (inid ? std::to_string(*inid) : std::string()) + " 改其它", pvError);

            // The bureau last: only the commit follows.
            if (!change.empty()) {
                const SiReply reply = SendSiRequest(*this, change, kSiReplySize);
                if (reply.refused()) Refuse(pvError, TrimBlanksAndControls(reply.value));
            }
            if (reRegister) {
                SetStatement(qryTmp, "SELECT SiBsnSId FROM PATNOW WHERE PATID = :pPatId");
                qryTmp.paramByName("pPatId").setValue(Value(newest));
                qryTmp.open();
                const std::string previous(TrimBlanksAndControls(qryTmp.fieldByName("SiBsnSId").asString()));
                LONG32 isErr = -1;
                Bstr value;
                const HRESULT hr = NhSiReg(newest, piStf, 1, &isErr, value.out());
                if (FAILED(hr)) {
                    auto info = GetErrorInfo();
                    throw OleError(hr, info ? info->description : hresultMessage(hr));
                }
                if (isErr != 0) Refuse(pvError, TrimBlanksAndControls(value.toUtf8()));
                serial = value.toUtf8();
                replacedSerial = previous;
                registeredStay = newest;
            }
        }, [&](const std::exception&) -> std::string {
            // Only the commit can have failed after a registration: the
            // error text is still empty, so this runs.
            if (serial.empty()) return kFailed;
            const std::string refusal = UndoSiRegistration(*this, serial, piStf);
            if (!replacedSerial.empty())
                LogSiFailure("-- 修改病人资料未能保存，" + SiVisitNumber(registeredStay) + " 的原社保登记 " +
                             replacedSerial + " 已撤销，需重新登记");
            return refusal.empty() ? kFailed : refusal;
        });

        adoc.setKeepConnection(false);
        if (inid) ArchiveQuietly(*this, *inid);
    });
}

}  // namespace oriel
