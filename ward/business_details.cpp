// AdRpDtlGetN: a stay's prescription lines with their display names, as one
// data packet built by dspTmp, chosen in one of three ways:
//   - piAll 1: every prescription line of the stay;
//   - piBsnId > 0: the lines of that settlement business and of every
//     business it descends from (its chain of BSNIDP parents);
//   - otherwise: the lines in no business, and the lines of the stay's open
//     top-level businesses (OPSTATE 20), both up to a bed-change record
//     (piBedChgId > 0) or up to the end of a fee day (piFeeDate), else all.
// Each row carries PREB: 1 when it came from a business in state 20 (the
// chain's own business, or an open top-level one), else 0.
//
// The statement is assembled from fixed pieces: an outer select that joins
// the display names onto the union of two inner selects (the second selects
// nothing where a case has only one), so the packet has the same columns in
// every case. Row identifiers are written into it as decimal numbers; the
// fee date is bound, so what a client writes there can only be a date, and
// one that is not of the form yyyy-mm-dd fails the call.
//
// The chain walk stops at a business without a parent, at a parent that has
// no business row (it is the last of the list), and at a business already in
// the list, so a cycle in the data ends the walk. A business that vanished
// between the state lookup and the walk is reported like an unknown one.
//
// Read-only, no transaction. A business that does not exist is answered in
// pvError ("未能找到指定业务"), pvRpData as passed; every other failure (a
// database error, a fee date that is no date) is a COM failure and leaves
// pvError as passed. dspTmp keeps pointing at qryTmp afterwards.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/errors.h"
#include "platform/packet/packet_variant.h"
#include "platform/packet/provider.h"
#include "server/module/com_args.h"
#include "server/module/provider_set.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {
namespace {

// clang-format off
// Outer head: the columns of the inner selects and the display names.
constexpr const char* kOuterHead =
    "SELECT                                                                             "
    "A.ID,A.RPDATE,A.PATID,A.RPSTATE,A.BEDCHGID,A.DEPID,A.INPSTF,A.GATSTF,A.EXESTF,     "
    "A.WASSTF,A.DOC,A.KIND,A.BSNID,A.WASDATE,A.EXEDEP,A.EXEDATE,A.RPFSTATE,A.RPIDN,     "
    "A.RPIDO,A.RPTM,A.CRTKD,A.RPCID,A.SEQID,A.FEEID,A.FEENM,A.DOSAGE,A.FEQID,A.USGID,   "
    "A.EXEDAYS,A.QTY,A.FUQTY,A.PRICE,A.SPCPRC,A.EXEDEPC,A.RPCSTATE,                     "
    "B.NAME AS DEPNM, C.NAME AS GATSTFNM, D.NAME AS WASSTFNM, E.NAME AS DOCNM,          "
    "F.NUMCODE AS FEENUM, G.NAME AS FEQNM, H.NAME AS USGNM, I.NAME AS KINDNM,           "
    "J.NAME AS EXEDEPNM, K.NAME AS INPSTFNM, A.PREB                                     "
    "  FROM (                                                                           ";
// Inner select: header and line columns (the PREB column follows it).
constexpr const char* kInnerSelect =
    "SELECT                                                                            "
    "A.ID,A.RPDATE,A.PATID,A.RPSTATE,A.BEDCHGID,A.DEPID,A.INPSTF,A.GATSTF,A.EXESTF,     "
    "A.WASSTF,A.DOC,A.KIND,A.BSNID,A.WASDATE,A.EXEDEP,A.EXEDATE,A.RPFSTATE,A.RPIDN,     "
    "A.RPIDO,A.RPTM,A.CRTKD,B.ID RPCID,B.SEQID,B.FEEID,B.FEENM,B.DOSAGE,B.FEQID,B.USGID,"
    "B.EXEDAYS,B.QTY,B.FUQTY,B.PRICE,B.SPCPRC,B.EXEDEP EXEDEPC,B.RPCSTATE               ";
// Inner from: prescription headers with their lines (a condition follows).
constexpr const char* kInnerFrom =
    "FROM RECIPEP A, RECIPEC B WHERE A.ID = B.ID AND                                    ";
// Outer tail: the name tables.
constexpr const char* kOuterTail =
    ") A                                                                                "
    "LEFT OUTER JOIN DEPT B ON A.DEPID = B.ID                                           "
    "LEFT OUTER JOIN STAFF C ON A.GATSTF = C.ID                                         "
    "LEFT OUTER JOIN STAFF D ON A.WASSTF = D.ID                                         "
    "LEFT OUTER JOIN STAFF E ON A.DOC = E.ID                                            "
    "LEFT OUTER JOIN FEES F ON A.FEEID = F.ID                                           "
    "LEFT OUTER JOIN FREQUENCY G ON A.FEQID = G.ID                                      "
    "LEFT OUTER JOIN USAGE H ON A.USGID = H.ID                                          "
    "LEFT OUTER JOIN RPKD I ON A.KIND = I.ID                                            "
    "LEFT OUTER JOIN DEPT J ON A.EXEDEPC = J.ID                                         "
    "LEFT OUTER JOIN STAFF K ON A.INPSTF = K.ID                                         ";
// clang-format on
constexpr const char* kNoCondition = " A.PATID = 0 ";

constexpr const char* kBusinessState = "SELECT OPSTATE FROM BALBSN WHERE BSNID = :pBsnId";
constexpr const char* kBusinessParent = "SELECT BSNIDP FROM BALBSN WHERE BSNID = :PBSNID";
constexpr const char* kOpenBusinesses[] = {"SELECT BSNID FROM BALBSN WHERE PATID = :pPatId ",
                                           "  AND (BSNIDP IS NULL OR BSNIDP = 0) ", "  AND OPSTATE = :pOpState  "};
constexpr std::int32_t kOpen = 20;

constexpr const char* kNoBusiness = "未能找到指定业务";
constexpr const char* kNoBusinessRecord = "未能找到指定业务记录";

// One inner select: its PREB column and its condition.
std::string Inner(const std::string& preb, const std::string& condition) {
    return kInnerSelect + preb + kInnerFrom + condition;
}
// The inner select that selects nothing, for a case with one real selection.
std::string Nothing() { return Inner(" ,0 AS PREB ", kNoCondition); }
std::string Statement(const std::string& first, const std::string& second) {
    return kOuterHead + first + " UNION ALL " + second + kOuterTail;
}

// The fee date as clients write it: four, two and two digits joined by "-".
bool IsFeeDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// "(B,parent of B,...)" for business `bsnId`; nothing when `bsnId` itself has
// no row (any more).
std::optional<std::string> BusinessChain(db::Query& query, std::int32_t bsnId) {
    std::vector<std::int32_t> chain{bsnId};
    for (;;) {
        SetStatement(query, kBusinessParent);
        query.paramByName("PBSNID").setValue(Value(chain.back()));
        query.open();
        if (query.isEmpty()) {
            if (chain.size() == 1) return std::nullopt;
            break;  // a parent without a row of its own ends the chain
        }
        const db::Field& parent = query.fieldByName("BSNIDP");
        if (parent.isNull() || parent.asInteger() == 0) break;
        if (std::find(chain.begin(), chain.end(), parent.asInteger()) != chain.end()) break;  // a cycle
        chain.push_back(parent.asInteger());
    }
    std::string text = "(";
    for (std::size_t i = 0; i < chain.size(); ++i) text += (i ? "," : "") + std::to_string(chain[i]);
    return text + ")";
}

// "(n,m,...)" of the stay's open top-level businesses; "" when it has none.
std::string OpenBusinesses(db::Query& query, std::int32_t patId) {
    query.close();
    query.sql().clear();
    for (const char* line : kOpenBusinesses) query.sql().add(line);
    query.paramByName("pPatId").setValue(Value(patId));
    query.paramByName("pOpState").setValue(Value(kOpen));
    query.open();
    std::string list;
    for (query.first(); !query.eof(); query.next()) {
        const std::int32_t bsnId = query.fieldByName("BSNID").asInteger();
        if (bsnId > 0) list += (list.empty() ? "" : ",") + std::to_string(bsnId);
    }
    return list.empty() ? "" : "(" + list + ")";
}

}  // namespace

HRESULT TPublicServer::AdRpDtlGetN(LONG32 piPatId, LONG32 piBedChgId, BSTR piFeeDate, LONG32 piBsnId, LONG32 piAll,
                                   VARIANT* pvRpData, BSTR* pvError) {
    return safecall([&] {
        ensureConnected();
        const std::string stay = " A.PATID = " + std::to_string(piPatId);
        const std::string feeDate = Text(piFeeDate);
        bool feeDateBound = false;
        std::string statement;

        if (piAll == 1) {
            statement = Statement(Inner(" ,0 AS PREB ", stay), Nothing());
        } else if (piBsnId > 0) {
            SetStatement(qryTmp, kBusinessState);
            qryTmp.paramByName("pBsnId").setValue(Value(piBsnId));
            qryTmp.open();
            if (qryTmp.isEmpty()) {
                SetText(pvError, kNoBusiness);
                return;
            }
            const std::string flag = qryTmp.fieldByName("OPSTATE").asInteger() == kOpen ? "1" : "0";
            const std::optional<std::string> chain = BusinessChain(qryTmp, piBsnId);
            if (!chain) {
                SetText(pvError, kNoBusinessRecord);
                return;
            }
            statement = Statement(Inner(" ," + flag + " AS PREB ", stay + " AND A.BSNID IN " + *chain), Nothing());
        } else {
            std::string bound = stay;
            if (piBedChgId > 0) {
                bound += " AND A.BEDCHGID <= " + std::to_string(piBedChgId);
            } else if (!feeDate.empty()) {
                if (!IsFeeDate(feeDate)) throw Error("'" + feeDate + "' is not a valid date");
                bound += " AND A.RPTM <= TO_DATE (:pFeeDate, 'YYYY-MM-DD HH24:MI:SS')";
                feeDateBound = true;
            }
            const std::string open = OpenBusinesses(qryTmp1, piPatId);
            const std::string outside = Inner(" ,0 AS PREB ", bound + " AND (A.BSNID IS NULL OR A.BSNID = 0) ");
            statement = Statement(outside, open.empty() ? Nothing() : Inner(" ,1 AS PREB ", bound + " AND A.BSNID IN " + open));
        }

        providers->dspTmp.setDataSet(&qryTmp);
        providers->dspTmp.clearFieldFlags();
        SetStatement(qryTmp, statement);
        // Where both inner selects carry the bound, the second marker takes the first's value.
        if (feeDateBound) qryTmp.paramByName("pFeeDate").setValue(Value(feeDate + " 23:59:59"));
        qryTmp.open();
        SetVariant(pvRpData, packet::XmlVariant(providers->dspTmp.getRecordsXml()));
    });
}

}  // namespace oriel
