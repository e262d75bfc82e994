// MsgReadSet: marks a ward message read. READTM becomes the server's clock
// now, also for a message read before (the newest reading counts); a number
// without a message updates nothing and still succeeds. One transaction;
// a failure rolls it back and reports "<message>." in pv_Error.
#include "platform/automation/oledate.h"
#include "server/module/error_forms.h"

namespace oriel {

HRESULT TPublicServer::MsgReadSet(LONG32 pi_MsgID, BSTR* pv_Error) {
    return safecall([&] {
        TransactionWithMessage(*this, pv_Error, [&] {
            SetStatement(qryTmp, "UPDATE MESSAGES SET READTM=:NOW  WHERE ID=" + std::to_string(pi_MsgID));
            qryTmp.paramByName("NOW").setValue(Value(OleDateNow()));
            qryTmp.execSql();
        });
    });
}

}  // namespace oriel
