// sChkStfPri: does staff member piStfId hold the action privilege pvActCode?
// An ACTSTF row with exactly that code (no trimming, no case folding) says
// yes and the code comes back unchanged; no row says no and the code comes
// back empty. Read-only, no transaction.
//
// The answer fails closed: the code leaves pvActCode on entry and is given
// back only once a row has shown the privilege, so a caller that reads
// pvActCode without testing pvError (or the call's result) is never granted
// a right by a failure. A failed check writes "读取操作员权限时出错" in pvError;
// a connection that cannot be made is a COM failure, pvError not cleared.
#include <utility>

#include "server/module/error_forms.h"

namespace oriel {
namespace {

constexpr const char* kCheckFailed = "读取操作员权限时出错";

}  // namespace

HRESULT TPublicServer::sChkStfPri(LONG32 piStfId, BSTR* pvActCode, BSTR* pvError) {
    return safecall([&] {
        Bstr asked = Bstr::attach(pvActCode ? std::exchange(*pvActCode, nullptr) : nullptr);
        ensureConnected();
        SetText(pvError, "");
        GuardedWithMessage(pvError, kCheckFailed, [&] {
            qryTmp.close();
            qryTmp.sql().clear();
            qryTmp.sql().add("SELECT ACTCODE FROM ACTSTF ");
            qryTmp.sql().add(" WHERE STFID = :pStfId AND ACTCODE = :pActCode    ");
            qryTmp.paramByName("pStfId").setValue(Value(piStfId));
            qryTmp.paramByName("pActCode").setValue(Value(asked.toUtf8()));
            qryTmp.open();
            if (!qryTmp.isEmpty() && pvActCode) *pvActCode = asked.detach();
        });
    });
}

}  // namespace oriel
