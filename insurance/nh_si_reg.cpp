// NhSiReg: registers a stay of class 12 with the bureau ("01" built from the
// stay's own data) and keeps the serial number the bureau gives it; with
// piIsRep 1 the stay's current registration is cancelled first, so that it
// is registered afresh (after its SI number changed).
//
// Inside a caller's transaction (a patient data change) the method joins it;
// called on its own it runs one of its own. Either way the stay's row is
// locked before the bureau hears of it, so two clerks registering one stay
// at once are served one after the other and the bureau never holds two
// registrations of one visit. A registration the bureau accepted but this
// server could not keep (the serial cannot be stored, the commit fails) is
// cancelled again before the failure is reported.
//
// Nothing unreadable is sent: a field holding "|" or a line break is refused
// before the bureau is called, a stay without an admission date is refused
// instead of registering the first day of the date system, and there is no
// cancellation of a registration that never was (an empty serial).
#include "insurance/si_gateway.h"
#include "insurance/si_request.h"
#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

// Leaves through the method's guard with `message` as the answer.
class RegistrationAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Abandon(BSTR* pvValue, std::string_view message) {
    SetText(pvValue, message);
    throw RegistrationAbandoned(std::string(message));
}

}  // namespace

HRESULT TPublicServer::NhSiReg(LONG32 piPatId, LONG32 piStfId, LONG32 piIsRep, LONG32* pvIsErr, BSTR* pvValue) {
    return safecall([&] {
        *pvIsErr = -1;
        SetText(pvValue, "");
        const bool ownTransaction = !adoc.inTransaction();
        try {
            ensureConnected();
            if (ownTransaction) adoc.beginTrans();

            SetStatement(qryTmp, "SELECT PATID FROM PATNOW WHERE PATID = :pPatid FOR UPDATE");
            qryTmp.paramByName("pPatid").setValue(Value(piPatId));
            qryTmp.open();

            SetStatement(qryTmp,
                         "select a.inid,inhtms,Sicode,indate,inDiagn,a.balclsid,a.stfid,a.SiBsnSId,b.kind From patnow "
                         "a,adsidiskd b                                        where a.sidisid=b.id(+) and "
                         "a.patid=:pPatid                      ");
            qryTmp.paramByName("pPatid").setValue(Value(piPatId));
            qryTmp.open();
            if (qryTmp.isEmpty()) Abandon(pvValue, "找不到住院信息!");
            if (qryTmp.fieldByName("balclsid").asInteger() != 12)
                Abandon(pvValue, "当前监控级别不是南海社保，不能发送信息。");
            const std::string siCode = qryTmp.fieldByName("Sicode").asString();
            if (TrimBlanksAndControls(siCode).empty() || siCode == "0") Abandon(pvValue, "出错,请先输入医保号！");
            if (qryTmp.fieldByName("Indate").isNull()) Abandon(pvValue, "出错,该住院没有入院日期！");
            const std::string registration =
                SiRequest({"01", SiVisitNumber(piPatId), siCode, "", SiDate(qryTmp.fieldByName("Indate").asDateTime()),
                           qryTmp.fieldByName("InDiagn").asString(), "21", qryTmp.fieldByName("kind").asString(),
                           qryTmp.fieldByName("StfId").asString(), "0", "0", "0", "0", "0"});
            const std::string previous = std::string(TrimBlanksAndControls(qryTmp.fieldByName("SiBsnSId").asString()));

            if (piIsRep == 1 && !previous.empty()) {
                SiReply cancelled = SendSiRequest(*this, SiCancellation(previous, piStfId), kSiReplySize);
                if (cancelled.refused()) Abandon(pvValue, TrimBlanksAndControls(cancelled.value));
            }

            SiReply registered = SendSiRequest(*this, registration, kSiReplySize);
            if (registered.refused()) Abandon(pvValue, TrimBlanksAndControls(registered.value));
            const std::string serial = SiSerialFromReply(registered.value);
            if (serial.empty()) Abandon(pvValue, "社保登记成功但没有返回交易流水号！");

            try {
                SetStatement(qryTmp, "Update patnow set SiBsnSId=:pSiBalSId where patid=:pPatid");
                qryTmp.paramByName("pSiBalSId").setValue(Value(serial));
                qryTmp.paramByName("pPatid").setValue(Value(piPatId));
                qryTmp.execSql();
                if (ownTransaction) adoc.commitTrans();
            } catch (const std::exception&) {
                if (ownTransaction) RollbackIfOpen(adoc);
                Abandon(pvValue, "保存交易流水号出错：" + serial + UndoSiRegistration(*this, serial, piStfId));
            }

            SetText(pvValue, serial);
            *pvIsErr = 0;
        } catch (const std::exception& e) {
            if (ownTransaction) RollbackIfOpen(adoc);
            if (TrimBlanksAndControls(Text(*pvValue)).empty()) SetText(pvValue, std::string("登记南海社保出错：") + e.what());
            *pvIsErr = -1;
        }
    });
}

}  // namespace oriel
