// The design-time description of a server object's components: statements
// line by line as stored, parameters, cursor and decimal options, stored
// procedures with their parameter lists. Providers are in provider_set.cpp.
#include <initializer_list>
#include <string_view>

#include "server/module/public_server.h"

namespace oriel {
namespace {

using namespace db;

void setLines(Query& query, std::initializer_list<std::string_view> lines) {
    query.sql().clear();
    for (auto line : lines) query.sql().add(line);
}

void options(Dataset& dataset, bool staticCursor, bool floats) {
    dataset.staticCursor = staticCursor;
    dataset.floats = floats;
}

Parameter& param(StoredProc& proc, const char* name, FieldType type, ParamDirection direction, int precision = 0,
                 int scale = 0, int size = 0) {
    Parameter& p = proc.params().create(name, type, direction, size);
    p.setPrecision(precision);
    p.setNumericScale(scale);
    return p;
}

// The header and body statements of transfer and application bills differ
// only in their table.
void billHeader(Query& query, std::string_view table, bool trailingEmptyLine) {
    std::string from = "       SS.NAME AS BILLSTFNAME FROM " + std::string(table) + " P";
    query.sql().clear();
    query.sql().add("SELECT P.*, M.NAME AS MATKDNAME ,D.NAME AS DEPFROMNAME ,");
    query.sql().add("       DD.NAME AS DEPTONAME , S.NAME AS HDLSTFNAME ,");
    query.sql().add(from);
    query.sql().add("       LEFT OUTER  JOIN MATKIND  M  ON P.MATKDID = M.ID");
    query.sql().add("       LEFT OUTER  JOIN DEPT D ON P.DEPFROM = D.ID ");
    query.sql().add("       LEFT OUTER  JOIN DEPT DD ON P.DEPTO = DD.ID");
    query.sql().add("       LEFT OUTER  JOIN STAFF S ON P.HDLSTF = S.ID");
    query.sql().add("       LEFT OUTER  JOIN STAFF SS ON P.BILLSTF = SS.ID");
    query.sql().add(trailingEmptyLine ? "       WHERE  P.BILLID =:BILLID" : "       WHERE P.BILLID =:BILLID");
    if (trailingEmptyLine) query.sql().add("");
}

}  // namespace

void TPublicServer::configureComponents() {
    options(qryTmp, true, true);
    setLines(qryTmp, {"SELECT * FROM INDIAGN ORDER BY NUMCODE"});
    options(qryTmpActLog, true, false);
    options(qryCommanText, false, true);

    options(qryStaff, true, true);
    setLines(qryStaff, {"SELECT  S.*,D.NUMCODE AS DEPNO,D.NAME AS DEPNM   FROM STAFF  S ",
                        "        LEFT  JOIN  DEPT  D  ON  S.DEPID = D.ID  ORDER BY S.NUMCODE", ""});

    options(qryActStaff, true, true);
    setLines(qryActStaff, {"SELECT AF.STFID,ACTCODE, AC.NAME FROM  ACTSTF  AF LEFT JOIN  ACTIONS AC ON  AF.ACTCODE = AC.CODE ",
                           "WHERE  AF.STFID =:STFID"});
    qryActStaff.paramByName("STFID").setDataType(ftInteger);
    qryActStaff.paramByName("STFID").setValue(Value(2));

    options(qryMain, true, true);
    billHeader(qryMain, "MATTRANP", false);
    qryMain.paramByName("BILLID").setDataType(ftInteger);

    options(qryBody, true, true);
    setLines(qryBody, {"SELECT  C.*,M.NUMCODE,M.CNAME NAME,M.SPEC FROM MATTRANC  C",
                       "        LEFT OUTER JOIN MEDICINE M ON C.MATID = M.MEDID", "        WHERE BILLID=:BILLID"});
    qryBody.paramByName("BILLID").setDataType(ftInteger);

    options(qryMatAplP, true, true);
    billHeader(qryMatAplP, "MATAPLP", true);  // BILLID has no declared type: taken from the value

    options(qryMatAplC, true, true);
    setLines(qryMatAplC, {"SELECT  C.*,M.NUMCODE,M.CNAME NAME ,M.SPEC FROM MATAPLC  C",
                          "        LEFT  OUTER  JOIN MEDICINE M ON C.MATID = M.MEDID", "        WHERE BILLID=:BILLID"});
    qryMatAplC.paramByName("BILLID").setDataType(ftInteger);

    options(qryPatCost, true, false);
    setLines(qryPatCost, {"SELECT * FROM PATCOST ", "  WHERE PATID = :pPatId AND FEEKD = :pFeeKd",
                          "    ORDER BY COSTDATE, FEEID, QTY"});
    qryPatCost.paramByName("pPatId").setDataType(ftInteger);
    qryPatCost.paramByName("pFeeKd").setDataType(ftInteger);

    options(qryInfect, true, false);
    setLines(qryInfect, {"select * from infctkind order by numcode"});

    // Stored procedures deliver decimals as doubles.
    spGenSpPrice.setProcedureName("GENSPPRICE");
    param(spGenSpPrice, "I_QTY", ftBCD, pdInput, 9, 4);
    param(spGenSpPrice, "I_PRICE", ftBCD, pdInput, 12, 4);
    param(spGenSpPrice, "I_FEEID", ftBCD, pdInput, 9);
    param(spGenSpPrice, "RETURN_VALUE", ftBCD, pdReturnValue);

    spUpdPatCost.setProcedureName("UPDPATCOST");
    param(spUpdPatCost, "I_PATID", ftInteger, pdInput, 9);
    param(spUpdPatCost, "I_STF", ftInteger, pdInput, 4);
    param(spUpdPatCost, "O_RESULT", ftInteger, pdOutput);

    spGreenOpen.setProcedureName("GREENOPEN");
    param(spGreenOpen, "I_PATID", ftInteger, pdInput, 9);
    param(spGreenOpen, "I_STTM", ftDateTime, pdInput, 19);
    param(spGreenOpen, "I_GKIND", ftInteger, pdInput, 4);
    param(spGreenOpen, "I_GRTSTF", ftInteger, pdInput, 4);
    param(spGreenOpen, "I_STF", ftInteger, pdInput, 4);
    param(spGreenOpen, "O_RESULT", ftInteger, pdOutput);

    spGreenEnd.setProcedureName("GREENEND");
    param(spGreenEnd, "I_PATID", ftInteger, pdInput, 9);
    param(spGreenEnd, "I_GKIND", ftInteger, pdInput, 4);
    param(spGreenEnd, "I_CLOSEKD", ftInteger, pdInput, 4);
    param(spGreenEnd, "O_RESULT", ftInteger, pdOutput);

    spGenActLog.setProcedureName("GENACTLOG");
    param(spGenActLog, "I_ACTSTF", ftInteger, pdInput, 4);
    param(spGenActLog, "I_ACTCODE", ftString, pdInput, 0, 0, 4000);
    param(spGenActLog, "I_BEDID", ftInteger, pdInput, 4);
    param(spGenActLog, "I_PATID", ftInteger, pdInput, 9);
    param(spGenActLog, "I_CLINID", ftInteger, pdInput, 9);
    param(spGenActLog, "I_DSPT", ftString, pdInput, 0, 0, 4000);

    spGETSTDEPID.setProcedureName("GETSTDEPID");

    options(stpPub, true, true);
    // Long ward balancing procedures run through it: 10 000 seconds each.
    stpPub.commandTimeout = 10000;
    stpPub.setProcedureName("WnMedBal");
    param(stpPub, "i_DepID", ftInteger, pdInput);
    param(stpPub, "i_BillID", ftInteger, pdInput);
    param(stpPub, "i_BalDate", ftDateTime, pdInput);
    param(stpPub, "o_Result", ftString, pdOutput);
}

}  // namespace oriel
