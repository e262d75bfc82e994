// sRefPatAmt: recomputes the running totals of stay piPatId on its PATNOW
// row: TTLCOST, the charges not yet gathered by a cashier (no business
// record, or one without GATSTF), and TTLDPS, the deposits less those
// withdrawn (WASDATE set). Amounts are doubles, nothing is rounded.
//
// The totals are computed and written in one transaction that first locks
// the stay's PATNOW row. A concurrent refresh, or a charge or deposit posted
// under that lock, therefore waits or is waited for: totals computed before
// a change can never be written after the totals that include it. A stay
// without a PATNOW row locks nothing and changes nothing.
//
// Any failure rolls back and writes "刷新病人金额时出错" in pvError (cleared on
// entry); a connection that cannot be made is a COM failure.
#include <initializer_list>
#include <string_view>

#include "server/module/error_forms.h"

namespace oriel {
namespace {

constexpr const char* kRefreshFailed = "刷新病人金额时出错";

// The statement as the lines given, every parameter null.
void SetLines(db::Query& query, std::initializer_list<std::string_view> lines) {
    query.close();
    query.sql().clear();
    for (std::string_view line : lines) query.sql().add(line);
}

}  // namespace

HRESULT TPublicServer::sRefPatAmt(LONG32 piPatId, BSTR* pvError) {
    return safecall([&] {
        SetText(pvError, "");
        auto refresh = [&] {
            SetLines(qryTmp, {"SELECT PATID FROM PATNOW WHERE PATID = :pPatId FOR UPDATE"});
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.open();

            // clang-format off
            SetLines(qryTmp, {"SELECT SUM(A.QTY * A.PRICE) FROM (                           ",
                              "  SELECT A.QTY AS QTY, A.PRICE AS PRICE, A.SPCPRC AS SPCPRC, ",
                              "         B.GATSTF AS GATSTF FROM                             ",
                              "    PATCOST A LEFT OUTER JOIN BALBSN B ON A.BSNID = B.BSNID  ",
                              "   WHERE A.PATID = :pPatId) A                             ",
                              " WHERE A.GATSTF IS NULL                                        "});
            // clang-format on
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.open();
            const double totalCost = qryTmp.field(0).asFloat();

            SetLines(qryTmp, {"SELECT INID FROM PATNOW WHERE PATID = :pPatId"});
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.open();
            const std::int32_t inid = qryTmp.field(0).asInteger();

            // clang-format off
            SetLines(qryTmp, {"SELECT SUM(A.AMT) FROM (                               ",
                              "  SELECT AMT AS AMT FROM DEPOSIT WHERE INID = :pInid   ",
                              "  UNION ALL                                            ",
                              "  SELECT - AMT AS AMT FROM DEPOSIT WHERE INID = :pInid ",
                              "   AND WASDATE IS NOT NULL)  A                       "});
            // clang-format on
            qryTmp.paramByName("pInid").setValue(Value(inid));  // both markers
            qryTmp.open();
            const double totalDeposits = qryTmp.field(0).asFloat();

            SetLines(qryTmp, {"UPDATE PATNOW SET TTLCOST = :pTtl, TTLDPS = :pDps ", " WHERE PATID = :pPatId "});
            qryTmp.paramByName("pTtl").setValue(Value(totalCost));
            qryTmp.paramByName("pDps").setValue(Value(totalDeposits));
            qryTmp.paramByName("pPatId").setValue(Value(piPatId));
            qryTmp.execSql();
        };
        InOwnTransaction(*this, refresh, [&](const std::exception&) { SetText(pvError, kRefreshFailed); });
    });
}

}  // namespace oriel
