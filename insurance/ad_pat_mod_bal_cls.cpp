// AdPatModBalCls: changes any of a stay's settlement class, insured amount,
// SI disease and SI number in one transaction with one action-log row, and
// tells the bureau what concerns it: a stay entering classes 12/13 is
// registered ("01"), one leaving them is cancelled ("99"), a stay in them
// whose disease kind changes is told so ("05").
//
// The stay's row is locked before anything is read, so what is sent to the
// bureau is decided on data no other clerk can change meanwhile, and two
// changes of one stay never register it twice. The bureau is called last,
// after the rows and the log are written, so only storing the serial and
// the commit can follow it; a registration accepted and then not kept is
// cancelled again. The SI number sent is the one the stay will carry (the
// new one when it changes in this call), a disease change reaches the bureau
// also when the class moves between 12 and 13, and a disease that does not
// exist is refused instead of being stored.
#include <cmath>
#include <cstdio>

#include "admission/correction.h"
#include "insurance/si_gateway.h"
#include "insurance/si_library.h"
#include "insurance/si_request.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

bool BureauClass(LONG32 balClsId) { return balClsId == 12 || balClsId == 13; }

// Up to 15 significant digits, no trailing zeros: 1500, 1234.5.
std::string GeneralNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The name of a row of `table` (ID, NAME); "空" when there is none.
std::string NameOf(db::Query& query, const char* table, LONG32 id) {
    SetStatement(query, std::string("SELECT NAME FROM ") + table + " WHERE ID = :pId");
    query.paramByName("pId").setValue(Value(id));
    query.open();
    return query.isEmpty() ? "空" : query.fieldByName("NAME").asString();
}

}  // namespace

HRESULT TPublicServer::AdPatModBalCls(LONG32 piPatId, LONG32 piIsBalCls, LONG32 piBalCls, LONG32 piIsClsAmt,
                                      double piClsAmt, LONG32 piIsSiDisid, LONG32 piSiDisid, LONG32 piStf,
                                      BSTR* pvError, LONG32 piIsSICode, BSTR piSICode) {
    return safecall([&] {
        if (!adoc.keepConnection()) adoc.setKeepConnection(true);
        ensureConnected();
        const bool changeClass = piIsBalCls == 1, changeAmount = piIsClsAmt == 1, changeDisease = piIsSiDisid == 1,
                   changeSiCode = piIsSICode == 1;
        const std::string newSiCode = Text(piSICode);
        std::string serial;    // of a registration made in this call
        bool writing = false;  // the checks are done, the rows are being written
        LONG32 inid = 0;
        try {
            SetText(pvError, "");
            adoc.beginTrans();
            SetStatement(qryTmp, "SELECT PATID FROM PATNOW WHERE PATID = :pPatid FOR UPDATE");
            qryTmp.paramByName("pPatid").setValue(Value(piPatId));
            qryTmp.open();

            // The stay, current or archived.
            SetStatement(qryTmp,
                         "select inid,inhtms,ClsAmt,SiDisId,1 as flag from patnow where patid=:pPatid1 union all "
                         "select inid,inhtms,0 as ClsAmt,0 as SiDisId,0 as flag from pathis where patid =:pPatid2 ");
            qryTmp.paramByName("pPatid1").setValue(Value(piPatId));
            qryTmp.paramByName("pPatid2").setValue(Value(piPatId));
            qryTmp.open();
            if (qryTmp.isEmpty()) Refuse(pvError, "找不到该病人住院信息!");
            const bool archived = qryTmp.fieldByName("flag").asInteger() == 0;
            if (archived && changeAmount) Refuse(pvError, "病人当次住院信息已归档，不能修改承保额！!");
            if (archived && changeDisease) Refuse(pvError, "病人当次住院信息已归档，不能修改社保病种！!");
            inid = qryTmp.fieldByName("inid").asInteger();
            const LONG32 stayCount = qryTmp.fieldByName("inhtms").asInteger();
            const double currentAmount = std::round(qryTmp.fieldByName("ClsAmt").asFloat());
            const LONG32 currentDisease = qryTmp.fieldByName("SiDisId").asInteger();

            // The description of the change.
            std::string change;
            LONG32 patientCount = 0;
            if (changeClass) {
                SetStatement(qryTmp, "SELECT BALCLSID,Inhtms FROM PATIENT WHERE INID = :pInid");
                qryTmp.paramByName("pInid").setValue(Value(inid));
                qryTmp.open();
                if (qryTmp.isEmpty()) Refuse(pvError, "找不到病人");
                patientCount = qryTmp.fieldByName("Inhtms").asInteger();
                const LONG32 patientClass = qryTmp.fieldByName("BALCLSID").asInteger();
                change += " 修改监控级别：" + NameOf(qryTmp1, "BALCLS", patientClass) + " 改为 " +
                          NameOf(qryTmp1, "BALCLS", piBalCls) + ";";
            }
            if (changeAmount)
                change += "修改承保额：" + GeneralNumber(currentAmount) + " 改为：" + GeneralNumber(piClsAmt) + ";";
            LONG32 newKind = 0;  // the new disease's kind
            if (changeDisease) {
                const std::string oldName = NameOf(qryTmp1, "AdSiDiskd", currentDisease);
                std::string newName = "空";
                if (piSiDisid != 0) {
                    SetStatement(qryTmp1, "SELECT Name, kind FROM AdSiDiskd WHERE ID = :pId");
                    qryTmp1.paramByName("pId").setValue(Value(piSiDisid));
                    qryTmp1.open();
                    if (qryTmp1.isEmpty()) Refuse(pvError, "找不到社保病种信息：id=" + std::to_string(piSiDisid));
                    newName = qryTmp1.fieldByName("Name").asString();
                    newKind = qryTmp1.fieldByName("kind").asInteger();
                }
                change += "修改当前社保病种：" + oldName + "改为：" + newName + ";";
            }

            // What the bureau must hear, if anything.
            std::string message;
            if (changeClass || changeDisease) {
                SetStatement(qryTmp,
                             "select a.inid,a.inhtms,a.Sicode,a.indate,a.inDiagn,a.balclsid,b.kind,a.stfid,a.SiBsnSId "
                             " From patnow a,adsidiskd b where a.sidisid=b.id(+) and a.patid=:pPatid");
                qryTmp.paramByName("pPatid").setValue(Value(piPatId));
                qryTmp.open();
                if (qryTmp.isEmpty()) Refuse(pvError, changeClass ? "找不到住院信息!" : "找不到住院信息！");
                const LONG32 currentClass = qryTmp.fieldByName("balclsid").asInteger();
                const LONG32 currentKind = qryTmp.fieldByName("kind").asInteger();
                const LONG32 nextClass = changeClass ? piBalCls : currentClass;
                const LONG32 nextKind = changeDisease ? newKind : currentKind;
                if (BureauClass(nextClass) && !BureauClass(currentClass)) {
                    const std::string siCode = changeSiCode ? newSiCode : qryTmp.fieldByName("Sicode").asString();
                    if (TrimBlanksAndControls(siCode).empty() || siCode == "0") Refuse(pvError, "出错,请先输入医保号！");
                    if (qryTmp.fieldByName("indate").isNull()) Refuse(pvError, "出错,该住院没有入院日期！");
                    message = SiRequest({"01", SiVisitNumber(piPatId), siCode, "",
                                         SiDate(qryTmp.fieldByName("indate").asDateTime()),
                                         qryTmp.fieldByName("inDiagn").asString(), "21", std::to_string(nextKind),
                                         qryTmp.fieldByName("stfid").asString(), "0", "0", "0", "0", "0"});
                } else if (!BureauClass(nextClass) && BureauClass(currentClass)) {
                    const std::string registered(TrimBlanksAndControls(qryTmp.fieldByName("SiBsnSId").asString()));
                    if (!registered.empty()) message = SiCancellation(registered, piStf);
                } else if (BureauClass(nextClass) && changeDisease && nextKind != currentKind) {
                    message = SiRequest({"05", SiVisitNumber(piPatId), "", std::to_string(nextKind), "", "", "", "",
                                         "", "0100000"});
                }
            }

            writing = true;
            if (changeClass) {
                if (stayCount == patientCount) {
                    SetStatement(qryTmp, "UPDATE PATIENT SET BALCLSID = :pId WHERE INID = :pInid");
                    qryTmp.paramByName("pInid").setValue(Value(inid));
                    qryTmp.paramByName("pId").setValue(Value(piBalCls));
                    qryTmp.execSql();
                }
                SetStatement(qryTmp, "UPDATE PATNOW SET BALCLSID = :pId WHERE PatId = :pPatId");
                qryTmp.paramByName("pId").setValue(Value(piBalCls));
                qryTmp.paramByName("pPatId").setValue(Value(piPatId));
                qryTmp.execSql();
            }
            if (changeAmount) {
                SetStatement(qryTmp, "UPDATE PATNOW SET CLSAMT=:pClsAmt WHERE PATID=:pPatid");
                qryTmp.paramByName("pClsAmt").setValue(Value(piClsAmt));
                qryTmp.paramByName("pPatid").setValue(Value(piPatId));
                qryTmp.execSql();
            }
            if (changeDisease) {
                SetStatement(qryTmp, "UPDATE PATNOW SET SIDISID=:pSIDISID WHERE PATID=:pPatid");
                qryTmp.paramByName("pSIDISID").setValue(Value(piSiDisid));
                qryTmp.paramByName("pPatid").setValue(Value(piPatId));
                qryTmp.execSql();
            }
            if (changeSiCode) {
                SetStatement(qryTmp, "UPDATE PATNOW SET SICode = :piSICode WHERE PATID = :pPatid");
                qryTmp.paramByName("piSICode").setValue(Value(newSiCode));
                qryTmp.paramByName("pPatid").setValue(Value(piPatId));
                qryTmp.execSql();
                SetStatement(qryTmp, "UPDATE PATIENT SET SICode = :piSICode WHERE INID = :pInid");
                qryTmp.paramByName("piSICode").setValue(Value(newSiCode));
                qryTmp.paramByName("pInid").setValue(Value(inid));
                qryTmp.execSql();
            }
            LogCorrection(*this, piStf, "CHGPATBALC", piPatId, "住院号:" + std::to_string(inid) + change, pvError);

            if (!message.empty()) {
                SiReply reply = SendSiRequest(*this, message, kSiReplySize);
                if (reply.refused()) Refuse(pvError, reply.value);
                if (message.starts_with("01")) {
                    serial = SiSerialFromReply(reply.value);
                    if (serial.empty()) {
                        LogSiFailure("-- 社保登记没有返回交易流水号：" + message);
                        Refuse(pvError, "社保登记成功但没有返回交易流水号！");
                    }
                    SetStatement(qryTmp, "UPDATE PATNOW SET SiBsnSId=:pSiBsnSId WHERE PATID=:pPatid");
                    qryTmp.paramByName("pSiBsnSId").setValue(Value(serial));
                    qryTmp.paramByName("pPatid").setValue(Value(piPatId));
                    qryTmp.execSql();
                }
            }
            adoc.commitTrans();
        } catch (const std::exception&) {
            RollbackIfOpen(adoc);
            if (!serial.empty()) {
                const std::string refusal = UndoSiRegistration(*this, serial, piStf);
                if (!refusal.empty()) SetText(pvError, refusal);
            }
            if (Text(*pvError).empty()) SetText(pvError, writing ? "修改病人费用监控时出错" : "修改出错！");
            return;
        }
        adoc.setKeepConnection(false);
        ArchiveQuietly(*this, inid);
    });
}

}  // namespace oriel
