// AdPatCancelIn: withdraws an admission that never reached the ward. The
// rows stay; the inpatient number is replaced, in every table that carries
// it, by a new negative number from SEQ_NEGINID, which marks the admission
// as cancelled from then on. The bureau cancels the registration ("99") of
// a stay of class 12 or 13, and one action-log row records the change.
//
// The checks run first outside any transaction, so that a refused call
// changes nothing but the cost refresh (UPDPATCOST, which runs on its own
// and stays). They are repeated inside the transaction under the stay's row
// lock, because another clerk may cancel or admit the stay in between: of
// two cancellations at once one succeeds and the other reads the stay as
// cancelled, and the bureau hears one "99". A stay is cancelled only when
// its patient has no other stay, current or archived, whatever INHTMS says:
// the number moves in every table, and would take the other stay with it.
// The new number must be negative and free in all four tables; one in use
// is skipped. The action-log row is written before the bureau is called,
// and a row that cannot be written abandons the cancellation before the
// bureau hears of it. A stay without a registration serial sends no "99".
#include <string>

#include "admission/correction.h"
#include "insurance/si_gateway.h"
#include "insurance/si_library.h"
#include "insurance/si_request.h"
#include "server/config/global.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

constexpr const char* kFailed = " 取消该病人入院出错，请稍候再试... ";
constexpr const char* kMoreStays = "该病人住院次数已经超过一次";
constexpr const char* kUnsettledCost = "病人还有未结算的费用";

bool BureauClass(LONG32 balClsId) { return balClsId == 12 || balClsId == 13; }

// Why the stay on the query's current row cannot be cancelled; nullptr when
// it can. The query has the columns INID, INHTMS and STATE.
const char* StayRefusal(db::Query& stay) {
    if (stay.isEmpty()) return "在住院病人表中找不到指定病人";
    if (stay.fieldByName("State").asInteger() != 10) return "病人不是未入病区状态，不能取消入院。";
    if (stay.fieldByName("Inid").asInteger() < 0) return "该病人已经取消入院";
    if (stay.fieldByName("InhTms").asInteger() != 1) return kMoreStays;
    return nullptr;
}

// Why the amounts on the query's current row (TTLCOST, NRMCOST, TTLDPS, in
// that order) forbid the cancellation; nullptr when they do not.
const char* AmountRefusal(db::Query& amounts, int first) {
    if (RoundDecimal(amounts.field(first).asFloat()) != 0) return kUnsettledCost;
    if (RoundDecimal(amounts.field(first + 1).asFloat()) > 0) return kUnsettledCost;
    if (RoundDecimal(amounts.field(first + 2).asFloat()) != 0) return "病人还有未冲销的押金";
    return nullptr;
}

// Whether the inpatient number has a stay other than `patId`, current or
// archived.
bool HasOtherStays(db::Query& query, LONG32 inid, LONG32 patId) {
    SetStatement(query,
                 "SELECT PATID FROM PATNOW WHERE INID = :pInid1 AND PATID <> :pPatId UNION ALL SELECT PATID FROM "
                 "PATHIS WHERE INID = :pInid2");
    query.paramByName("pInid1").setValue(Value(inid));
    query.paramByName("pInid2").setValue(Value(inid));
    query.paramByName("pPatId").setValue(Value(patId));
    query.open();
    return !query.isEmpty();
}

// The next number of SEQ_NEGINID that no table carries yet. A sequence
// that yields a number of 0 or above is a broken schema: it fails.
LONG32 NewNegativeInid(db::Query& query) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        SetStatement(query, "SELECT SEQ_NEGINID.NEXTVAL FROM DUAL");
        query.open();
        const LONG32 number = query.field(0).asInteger();
        if (number >= 0) throw std::runtime_error("SEQ_NEGINID gave " + std::to_string(number));
        SetStatement(query,
                     "SELECT INID FROM PATIENT WHERE INID = :pInid1 UNION ALL SELECT INID FROM PATNOW WHERE INID = "
                     ":pInid2 UNION ALL SELECT INID FROM PATHIS WHERE INID = :pInid3 UNION ALL SELECT INID FROM "
                     "DEPOSIT WHERE INID = :pInid4");
        for (const char* name : {"pInid1", "pInid2", "pInid3", "pInid4"})
            query.paramByName(name).setValue(Value(number));
        query.open();
        if (query.isEmpty()) return number;
    }
    throw std::runtime_error("SEQ_NEGINID gave no free number");
}

// The tables that carry the number; PATNOW's row is the stay itself.
struct Move {
    const char* statement;
    bool stay;
};
constexpr Move kMoves[] = {
    {" UPDATE PATIENT SET INID=:FINID WHERE INID=:ZINID ", false},
    {" UPDATE PATHIS SET INID=:FINID WHERE INID=:ZINID ", false},
    {" UPDATE PATNOW SET INID=:FINID WHERE INID=:ZINID ", true},
    {" UPDATE DEPOSIT SET INID=:FINID WHERE INID=:ZINID ", false},
};

}  // namespace

HRESULT TPublicServer::AdPatCancelIn(LONG32 piPatId, LONG32 piStfId, BSTR* pvError) {
    return safecall([&] {
        SetText(pvError, "");
        if (piPatId == 0) {
            SetText(pvError, " 调用参数不能为空！");
            return;
        }
        ensureConnected();

        // The checks, outside the transaction.
        SetStatement(qryTmp, "SELECT INID, INHTMS, INDATE,Balclsid,SiBsnSid,state FROM PATNOW WHERE PATID=:PATID ");
        qryTmp.paramByName("PATID").setValue(Value(piPatId));
        qryTmp.open();
        const char* refusal = StayRefusal(qryTmp);
        if (!refusal && HasOtherStays(qryTmp1, qryTmp.fieldByName("Inid").asInteger(), piPatId)) refusal = kMoreStays;
        if (refusal) {
            SetText(pvError, refusal);
            return;
        }

        spUpdPatCost.close();
        spUpdPatCost.paramByName("I_PATID").setValue(Value(piPatId));
        spUpdPatCost.paramByName("I_STF").setValue(Value(piStfId));
        spUpdPatCost.execProc();
        const LONG32 costResult = spUpdPatCost.paramByName("O_RESULT").asInteger();
        if (costResult < 0) {
            SetText(pvError, "取消入院过程中更新病人费用失败！ErrorCode=" + std::to_string(costResult));
            return;
        }

        SetStatement(qryTmp, "SELECT TTLCOST, NRMCOST, TTLDPS FROM PATNOW WHERE PATID = :pPatId");
        qryTmp.paramByName("pPatId").setValue(Value(piPatId));
        qryTmp.open();
        if (const char* amounts = AmountRefusal(qryTmp, 0)) {
            SetText(pvError, amounts);
            return;
        }

        // The cancellation, the checks repeated under the stay's lock.
        std::string cancelledSerial;  // accepted by the bureau in this call
        TransactionWithFallback(*this, pvError, [&] {
            SetStatement(qryTmp,
                         "SELECT INID, INHTMS, Balclsid, SiBsnSid, state, TTLCOST, NRMCOST, TTLDPS FROM PATNOW "
                         "WHERE PATID = :pPatId FOR UPDATE");
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.open();
            if (const char* again = StayRefusal(qryTmp)) Refuse(pvError, again);
            if (const char* amounts = AmountRefusal(qryTmp, 5)) Refuse(pvError, amounts);
            const LONG32 oldInid = qryTmp.fieldByName("Inid").asInteger();
            const LONG32 balClsId = qryTmp.fieldByName("BalClsId").asInteger();
            const std::string serial(TrimBlanksAndControls(qryTmp.fieldByName("SiBsnSid").asString()));
            if (HasOtherStays(qryTmp1, oldInid, piPatId)) Refuse(pvError, kMoreStays);

            const LONG32 newInid = NewNegativeInid(qryTmp);
            for (const Move& move : kMoves) {
                SetStatement(qryTmp, move.statement);
                qryTmp.paramByName("FINID").setValue(Value(newInid));
                qryTmp.paramByName("ZINID").setValue(Value(oldInid));
                if (qryTmp.execSql() != 1 && move.stay) throw std::runtime_error("the stay's number was not replaced");
            }

            WriteActionLog(*this, piStfId, "取消入院", -1, -1, piPatId,
                           "住院号：" + std::to_string(oldInid) + "改为:" + std::to_string(newInid), pvError);
            if (!Text(*pvError).empty()) throw CorrectionAbandoned(kActionLogFailed);

            if (BureauClass(balClsId) && !serial.empty()) {
                const SiReply reply = SendSiRequest(*this, SiCancellation(serial, piStfId), kSiReplySize);
                if (reply.refused()) Refuse(pvError, TrimBlanksAndControls(reply.value));
                cancelledSerial = serial;
            }
        }, [&](const std::exception&) {
            // Only the commit can have failed after the bureau accepted.
            if (!cancelledSerial.empty())
                LogSiFailure("-- 取消入院未能保存，" + SiVisitNumber(piPatId) + " 的社保登记 " + cancelledSerial +
                             " 已撤销，需重新登记");
            return std::string(kFailed);
        });
    });
}

}  // namespace oriel
