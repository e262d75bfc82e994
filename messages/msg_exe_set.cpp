// MsgExeSet: marks a ward message executed (pi_Cancel 0), or takes the mark
// back (any other value: EXETM empty again, READTM kept). Executing an unread
// message marks it read as well, so the message is read under the row's lock:
// a MsgReadSet arriving meanwhile waits for this transaction and its READTM
// is never overwritten by a reading taken before it. One transaction; a
// failure rolls it back and reports "<message>." in pv_Error.
#include "platform/automation/errors.h"
#include "platform/automation/oledate.h"
#include "server/module/error_forms.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

constexpr const char* kNoMessage = "找不到要执行的消息！";

}  // namespace

HRESULT TPublicServer::MsgExeSet(LONG32 pi_MsgID, LONG32 pi_Cancel, BSTR* pv_Error) {
    return safecall([&] {
        TransactionWithMessage(*this, pv_Error, [&] {
            SetStatement(qryTmp, "SELECT * FROM MESSAGES WHERE ID=:ID FOR UPDATE");
            qryTmp.paramByName("ID").setValue(Value(pi_MsgID));
            qryTmp.open();
            if (qryTmp.isEmpty()) throw Error(kNoMessage);
            const std::string id = std::to_string(pi_MsgID);

            if (pi_Cancel != 0) {
                SetStatement(qryTmp, "UPDATE MESSAGES SET EXETM='' WHERE ID=" + id);
            } else if (!TrimBlanksAndControls(qryTmp.fieldByName("READTM").asString()).empty()) {
                SetStatement(qryTmp, "UPDATE MESSAGES SET EXETM=:EXETM  WHERE ID=" + id);
                qryTmp.paramByName("EXETM").setValue(Value(OleDateNow()));
            } else {
                SetStatement(qryTmp, "UPDATE MESSAGES SET READTM=:READTM  ,EXETM=:EXETM WHERE ID=" + id);
                qryTmp.paramByName("READTM").setValue(Value(OleDateNow()));
                qryTmp.paramByName("EXETM").setValue(Value(OleDateNow()));
            }
            qryTmp.execSql();
        });
    });
}

}  // namespace oriel
