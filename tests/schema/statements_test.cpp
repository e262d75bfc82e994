// Every statement the server and its published components run, as the
// server's own sources write it (read from the checkout: the literals and
// named constants of each method file, with what the method splices in),
// through the real session: the Oracle dialect rewrite, the markers bound by
// name as the methods bind them. Each must run on the demo data and return
// or touch the rows the demo data implies. Each case runs in a transaction
// that is rolled back, so the cases do not see each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/oledate.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/stored_proc.h"
#include "platform/text/ascii.h"
#include "server/module/persistent_fields.h"
#include "server_source.h"
#include "support/test_database.h"

namespace oriel::test {
namespace {

// A piece of a statement: a literal of the file (checked to be there), a
// named constant of the file (read from it), or what the method splices in.
struct Piece {
    // Decides what Assemble does with the piece: a Literal is checked with holds against the
    // file's literals and appended as written, a Constant is read from the file with
    // ServerSource::constant at `index`, and a Spliced piece is appended without any check against
    // the file.
    enum Kind { Literal, Constant, Spliced } kind;
    std::string text;  // the literal, the constant's name, or the spliced text
    // Used only by Constant pieces: the position of the wanted literal among the literals of the
    // constant's definition, counted from 0, so con("kMoves", 2) takes the third literal of
    // kMoves. Literal and Spliced pieces keep the default 0.
    std::size_t index = 0;
};
// The text must appear, unchanged, inside one literal of the statement's file, with adjacent
// literals joined as ServerSource joins them, or Assemble reports a failed expectation.
Piece lit(std::string text) { return {Piece::Literal, std::move(text)}; }
// The name is looked up when Assemble runs, not here; a name the file does not define, or an index
// past its literals, makes ServerSource::constant throw at that point.
Piece con(std::string name, std::size_t index = 0) { return {Piece::Constant, std::move(name), index}; }
// Stands for text the method builds at run time, such as an id or a table name, so it is never
// looked up in the file.
Piece spliced(std::string text) { return {Piece::Spliced, std::move(text)}; }
// The break between two lines a method adds one by one.
const Piece nl = spliced("\n");

using Pieces = std::vector<Piece>;
// Takes `a` by value, appends `b` to that copy and returns it, so builders such as Inner and Lines
// can chain lists without changing their arguments; pieces keep their order, those of `a` first.
Pieces operator+(Pieces a, const Pieces& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One case: where the text comes from, the values bound to its markers, and the row count the demo
// data should give.
struct Statement {
    // Relative to the source root, as ServerSource expects; it is also the key of the source cache
    // in Assemble.
    std::string file;
    // Joined in order by Assemble; the result must match what the method hands its query, spacing
    // and line breaks included.
    Pieces pieces;
    std::vector<std::pair<std::string, Value>> params;  // bound by name, as the method binds them
    long rows;  // rows returned (open) or touched (execute); -1: not counted
};

// The text the method gives its query; fails the test where the source no
// longer holds a literal.
std::string Assemble(const Statement& s, std::map<std::string, std::unique_ptr<ServerSource>>& sources) {
    // The map slot is created empty on first use of a file; the next line fills it, so each file
    // is read and scanned once per cache, however many statements use it.
    auto& source = sources[s.file];
    // ServerSource throws when ORIEL_SOURCE_DIR is unset or the file cannot be read, and that
    // exception leaves Assemble.
    if (!source) source = std::make_unique<ServerSource>(s.file);
    std::string text;
    for (const Piece& p : s.pieces) {
        switch (p.kind) {
            case Piece::Literal:
                // EXPECT rather than ASSERT: the missing piece is reported with its file, but the
                // text is still appended and the statement still runs, so one moved literal does
                // not hide the other cases.
                EXPECT_TRUE(source->holds(p.text)) << s.file << " no longer writes \"" << p.text << "\"";
                text += p.text;
                break;
            // Unlike a missing literal, a missing constant or index throws out of Assemble instead
            // of failing an expectation.
            case Piece::Constant: text += source->constant(p.text, p.index); break;
            case Piece::Spliced: text += p.text; break;
        }
    }
    // Pieces are concatenated with nothing between them, so the spaces and line breaks a method
    // writes must be carried by the pieces themselves, such as `nl`.
    return text;
}

// Decides whether a statement is opened and its rows counted, or executed and its touched rows
// counted. Only blanks and newlines are skipped before the first word, and the first six
// characters are compared with SELECT by EqualsIgnoringAsciiCase: "\n  select ..." and "SELECT ...
// FOR UPDATE" return true, while "UPDATE ..." returns false. An empty or all-blank text returns
// false, and a text shorter than six characters after the blanks cannot match.
bool ReturnsRows(const std::string& sql) {
    const auto start = sql.find_first_not_of(" \n");
    return start != std::string::npos && text::EqualsIgnoringAsciiCase(sql.substr(start, 6), "SELECT");
}

// Called once in each test that binds a time, so every case of that test binds the same moment.
OleDate Now() { return OleDateNow(); }

// The prescription lines of a stay (ward/business_details.cpp): two inner
// selects, each with its PREB flag and condition, inside the name joins.
Pieces Inner(const Pieces& preb, const Pieces& condition) {
    // Mirrors the order in which the method builds one inner select: kInnerSelect, the PREB
    // column, kInnerFrom, then the condition. Swapping any two of these would give a text the
    // server never runs.
    return Pieces{con("kInnerSelect")} + preb + Pieces{con("kInnerFrom")} + condition;
}
// The second inner select used where only the first one is filtered: PREB 0 and the file's
// kNoCondition constant as its whole condition.
Pieces Nothing() { return Inner({lit(" ,0 AS PREB ")}, {con("kNoCondition")}); }
// Two inner selects joined by " UNION ALL " inside the file's kOuterHead and kOuterTail constants.
// For example, Lines(Inner(a, b), Nothing()) gives kOuterHead, kInnerSelect, a, kInnerFrom, b, "
// UNION ALL ", kInnerSelect, " ,0 AS PREB ", kInnerFrom, kNoCondition, kOuterTail.
Pieces Lines(const Pieces& first, const Pieces& second) {
    return Pieces{con("kOuterHead")} + first + Pieces{lit(" UNION ALL ")} + second + Pieces{con("kOuterTail")};
}
// The patient id is spliced, not bound, just as the method writes it into the text; Stay("5003")
// yields " A.PATID = 5003".
Pieces Stay(const char* patId) { return {lit(" A.PATID = "), spliced(patId)}; }

// The header statement of transfer and application bills (components.cpp).
Pieces BillHeader(const char* table, const char* where) {
    // The header lines are separate literals joined by spliced line breaks, because the method
    // adds them one by one. Only the table name is spliced, between "FROM " and " P". `where` is
    // taken as a literal, so it must appear verbatim in the file, down to its spacing: the
    // transfer bill passes "WHERE P.BILLID" and the application bill passes "WHERE  P.BILLID",
    // with two spaces.
    return {lit("SELECT P.*, M.NAME AS MATKDNAME ,D.NAME AS DEPFROMNAME ,"), nl,
            lit("       DD.NAME AS DEPTONAME , S.NAME AS HDLSTFNAME ,"), nl,
            lit("       SS.NAME AS BILLSTFNAME FROM "), spliced(table), lit(" P"), nl,
            lit("       LEFT OUTER  JOIN MATKIND  M  ON P.MATKDID = M.ID"), nl,
            lit("       LEFT OUTER  JOIN DEPT D ON P.DEPFROM = D.ID "), nl,
            lit("       LEFT OUTER  JOIN DEPT DD ON P.DEPTO = DD.ID"), nl,
            lit("       LEFT OUTER  JOIN STAFF S ON P.HDLSTF = S.ID"), nl,
            lit("       LEFT OUTER  JOIN STAFF SS ON P.BILLSTF = SS.ID"), nl, lit(where)};
}

// Builds every case at once. The bed_save cases construct a ServerSource directly, outside
// Assemble's cache, so reading that file happens here, and any throw from it ends the calling test
// before its first statement runs.
std::vector<Statement> Statements() {
    // One moment shared by every case that binds a time.
    const Value now(Now());
    // The file of the published components' queries, reused by many cases below.
    const char* components = "server/module/components.cpp";
    const char* details = "ward/business_details.cpp";
    // Stay 5003 bounded by report time. pFeeDate is bound as text in the 'YYYY-MM-DD HH24:MI:SS'
    // shape that TO_DATE parses, not as a date value.
    const Pieces feeBound = Stay("5003") + Pieces{lit(" AND A.RPTM <= TO_DATE (:pFeeDate, 'YYYY-MM-DD HH24:MI:SS')")};
    // Stay 5003 bounded by a bed change id that is spliced into the text rather than bound.
    const Pieces bedBound = Stay("5003") + Pieces{lit(" AND A.BEDCHGID <= "), spliced("8001")};
    // Selects lines that belong to no business: BSNID is null or 0.
    const Pieces outside{lit(" AND (A.BSNID IS NULL OR A.BSNID = 0) ")};
    // Selects lines of the listed businesses; the whole parenthesised id list is spliced, as the
    // method builds it.
    const Pieces openOnes{lit(" AND A.BSNID IN "), spliced("(9001,9005)")};
    // Bound by name, so the binding order does not matter, but changedBed edits entries by
    // position: 0 is ID, 3 is NUMCODE and 4 is PYCODE. Reordering these entries would change what
    // changedBed alters.
    const std::vector<std::pair<std::string, Value>> newBed = {
        {"ID", 15},       {"DEPID", 101},     {"PATID", 0},      {"NUMCODE", "05"},  {"PYCODE", "05"},
        {"BEDKD", 1},     {"BEDSTE", 0},      {"ROOM", "303"},   {"INCHGDOC", 2},    {"SUPERDOC", 2},
        {"INCHGNUR", 3},  {"StDepIdFix", 0},  {"StDepId", 0},    {"BedGrp", 2},      {"IsWas", 0},
        {"BedGrpNm", "B组"}, {"DfBedGrpNm", "B组"}, {"DfSuperDoc", 2}, {"DfInchgDoc", 2}, {"InChgDepDoc", 2},
        {"dfInChgDepDoc", 2}};
    // Copied so that the update case can differ from the insert case without touching newBed.
    auto changedBed = newBed;
    // Position 0 is ID, so the update writes row 12.
    changedBed[0].second = 12;
    // Positions 3 and 4 are NUMCODE and PYCODE; the chained assignment gives both the same value.
    changedBed[3].second = changedBed[4].second = Value("02");
    // The old key is bound alongside the new fields, with the same 12 as the new ID, so the row
    // keeps its key while its other columns change.
    changedBed.emplace_back("OLD_ID", 12);

    // Each entry reads {file, pieces, parameters, expected rows}. The counts are what the demo
    // data implies for those parameters, and each case starts from the demo data as it was,
    // because every case is rolled back. Spliced values stand where the method writes values into
    // the text; named markers are bound through params. A case whose constant holds several
    // statements, such as kMoves, is split into one entry per literal index.
    return {
        // Published queries, line by line as the components hold them.
        {components, {lit("SELECT * FROM INDIAGN ORDER BY NUMCODE")}, {}, 10},
        {components,
         {lit("SELECT  S.*,D.NUMCODE AS DEPNO,D.NAME AS DEPNM   FROM STAFF  S "), nl,
          lit("        LEFT  JOIN  DEPT  D  ON  S.DEPID = D.ID  ORDER BY S.NUMCODE"), nl},
         {},
         14},
        {components,
         {lit("SELECT AF.STFID,ACTCODE, AC.NAME FROM  ACTSTF  AF LEFT JOIN  ACTIONS AC ON  AF.ACTCODE = AC.CODE "), nl,
          lit("WHERE  AF.STFID =:STFID")},
         {{"STFID", 2}},
         3},
        {components, BillHeader("MATTRANP", "       WHERE P.BILLID =:BILLID"), {{"BILLID", 301}}, 1},
        {components,
         {lit("SELECT  C.*,M.NUMCODE,M.CNAME NAME,M.SPEC FROM MATTRANC  C"), nl,
          lit("        LEFT OUTER JOIN MEDICINE M ON C.MATID = M.MEDID"), nl, lit("        WHERE BILLID=:BILLID")},
         {{"BILLID", 301}},
         2},
        {components, BillHeader("MATAPLP", "       WHERE  P.BILLID =:BILLID") + Pieces{nl}, {{"BILLID", 401}}, 1},
        {components,
         {lit("SELECT  C.*,M.NUMCODE,M.CNAME NAME ,M.SPEC FROM MATAPLC  C"), nl,
          lit("        LEFT  OUTER  JOIN MEDICINE M ON C.MATID = M.MEDID"), nl, lit("        WHERE BILLID=:BILLID")},
         {{"BILLID", 401}},
         2},
        {components,
         {lit("SELECT * FROM PATCOST "), nl, lit("  WHERE PATID = :pPatId AND FEEKD = :pFeeKd"), nl,
          lit("    ORDER BY COSTDATE, FEEID, QTY")},
         {{"pPatId", 5003}, {"pFeeKd", 5}},
         4},
        {components, {lit("select * from infctkind order by numcode")}, {}, 5},

        // System parameters.
        {"services/set_params.cpp", {con("kLookup")}, {{"modcode", "WARD"}, {"prmcode", "BEDFEEID"}}, 1},
        {"services/set_params.cpp",
         {con("kInsert")},
         {{"modcode", "WARD"}, {"prmcode", "NEWPRM"}, {"name", "新参数"}, {"value", "1"}, {"dspt", "说明"}},
         1},
        {"services/set_params.cpp", {con("kUpdate")}, {{"value", "502"}, {"modcode", "WARD"}, {"prmcode", "BEDFEEID"}}, 1},
        {"services/table_columns.cpp", {lit("SELECT * FROM "), spliced("PATNOW"), lit(" WHERE 1 = 0")}, {}, 0},

        // Outpatient records.
        {"services/clin_pat_man.cpp", {con("kPatientTable")}, {}, 0},
        {"services/clin_pat_man.cpp", {con("kPatientRow")}, {{"pMzno", "MZ20260101"}}, 1},
        {"services/clin_pat_man.cpp",
         {con("kVisitUpdate")},
         {{"pName", "张伟"}, {"SexID", 1}, {"PlaID", 4406}, {"age", 58.0}, {"pMzno", "MZ20260001"}},
         2},
        {"services/clin_pat_man.cpp", {con("kPhotoRow")}, {{"pMzno", "MZ20260001"}}, 1},
        {"services/clin_pat_man.cpp", {con("kPhotoUpdate")}, {{"photo", Value(Bytes{0, 255})}, {"pMzno", "MZ20260001"}}, 1},
        {"services/clin_pat_man.cpp", {con("kPhotoInsert")}, {{"mzno", "MZ20260002"}, {"photo", Value(Bytes{0, 255})}}, 1},
        // '' is Oracle's null: the statement names the table and finds no row.
        {"services/clin_pat_man.cpp", {con("kLogTable")}, {}, 0},

        // Messages.
        {"messages/msg_read_set.cpp", {lit("UPDATE MESSAGES SET READTM=:NOW  WHERE ID="), spliced("1")}, {{"NOW", now}}, 1},
        {"messages/msg_exe_set.cpp", {lit("SELECT * FROM MESSAGES WHERE ID=:ID FOR UPDATE")}, {{"ID", 3}}, 1},
        {"messages/msg_exe_set.cpp", {lit("UPDATE MESSAGES SET EXETM='' WHERE ID="), spliced("3")}, {}, 1},
        {"messages/msg_exe_set.cpp", {lit("UPDATE MESSAGES SET EXETM=:EXETM  WHERE ID="), spliced("2")}, {{"EXETM", now}}, 1},
        {"messages/msg_exe_set.cpp",
         {lit("UPDATE MESSAGES SET READTM=:READTM  ,EXETM=:EXETM WHERE ID="), spliced("4")},
         {{"READTM", now}, {"EXETM", now}},
         1},
        {"messages/msg_send.cpp", {lit("SELECT SEQ_MESSAGES.NEXTVAL GETID FROM DUAL")}, {}, 1},
        {"messages/msg_send.cpp",
         {con("kInsert")},
         {{"ID", 90001}, {"SENDER", 2}, {"SENDTM", now}, {"TODEP", 101}, {"TOSTF", 0}, {"MSGKD", 1},
          {"SUBJECT", "会诊"}, {"DETAIL", "请内科会诊"}},
         1},

        // Privileges and the cost refresh.
        {"ward/staff_privilege.cpp",
         {lit("SELECT ACTCODE FROM ACTSTF "), nl, lit(" WHERE STFID = :pStfId AND ACTCODE = :pActCode    ")},
         {{"pStfId", 8}, {"pActCode", "CANCELIN"}},
         1},
        {"ward/patient_amounts.cpp", {lit("SELECT PATID FROM PATNOW WHERE PATID = :pPatId FOR UPDATE")}, {{"pPatId", 5003}}, 1},
        {"ward/patient_amounts.cpp",
         {lit("SELECT SUM(A.QTY * A.PRICE) FROM (                           "), nl,
          lit("  SELECT A.QTY AS QTY, A.PRICE AS PRICE, A.SPCPRC AS SPCPRC, "), nl,
          lit("         B.GATSTF AS GATSTF FROM                             "), nl,
          lit("    PATCOST A LEFT OUTER JOIN BALBSN B ON A.BSNID = B.BSNID  "), nl,
          lit("   WHERE A.PATID = :pPatId) A                             "), nl,
          lit(" WHERE A.GATSTF IS NULL                                        ")},
         {{"pPatId", 5003}},
         1},
        {"ward/patient_amounts.cpp", {lit("SELECT INID FROM PATNOW WHERE PATID = :pPatId")}, {{"pPatId", 5003}}, 1},
        {"ward/patient_amounts.cpp",
         {lit("SELECT SUM(A.AMT) FROM (                               "), nl,
          lit("  SELECT AMT AS AMT FROM DEPOSIT WHERE INID = :pInid   "), nl,
          lit("  UNION ALL                                            "), nl,
          lit("  SELECT - AMT AS AMT FROM DEPOSIT WHERE INID = :pInid "), nl,
          lit("   AND WASDATE IS NOT NULL)  A                       ")},
         {{"pInid", 1003}},
         1},
        {"ward/patient_amounts.cpp",
         {lit("UPDATE PATNOW SET TTLCOST = :pTtl, TTLDPS = :pDps "), nl, lit(" WHERE PATID = :pPatId ")},
         {{"pTtl", 256.2}, {"pDps", 2000.0}, {"pPatId", 5003}},
         1},

        // Beds and bed fees: the delta scripts' statements and the rows they
        // lock first.
        {"ward/bed_save.cpp", {spliced(ServerSource("ward/bed_save.cpp").scriptPart("kBedScript", "INS"))}, newBed, 1},
        {"ward/bed_save.cpp", {spliced(ServerSource("ward/bed_save.cpp").scriptPart("kBedScript", "UPD"))}, changedBed, 1},
        {"ward/bed_save.cpp", {spliced(ServerSource("ward/bed_save.cpp").scriptPart("kBedScript", "DEL"))}, {{"ID", 13}}, 1},
        {"ward/bed_save.cpp",
         {spliced(ServerSource("ward/bed_save.cpp").scriptPart("kBedFeeScript", "INS"))},
         {{"BEDID", 13}, {"FEEID", 502}, {"PRICE", 5.0}, {"SPCPRC", 0.0}},
         1},
        {"ward/bed_save.cpp",
         {spliced(ServerSource("ward/bed_save.cpp").scriptPart("kBedFeeScript", "UPD"))},
         {{"BEDID", 11}, {"FEEID", 502}, {"PRICE", 6.0}, {"SPCPRC", 0.0}, {"OLD_BEDID", 11}, {"OLD_FEEID", 502}},
         1},
        {"ward/bed_save.cpp",
         {spliced(ServerSource("ward/bed_save.cpp").scriptPart("kBedFeeScript", "DEL"))},
         {{"BEDID", 11}, {"FEEID", 502}},
         1},
        {"ward/bed_save.cpp", {con("kBeds")}, {{"ID", 12}}, 1},
        {"ward/bed_save.cpp", {con("kBedFees")}, {{"BEDID", 11}, {"FEEID", 502}}, 1},

        // Transfer bills and stock.
        {"ward/application_link.cpp", {con("kLockApplication")}, {{"BILLID", 401}}, 1},
        {"ward/application_link.cpp", {con("kLink")}, {{"STATE", 20}, {"RELBILL", 306}, {"BILLID", 402}}, 1},
        {"ward/application_link.cpp", {con("kUnlink")}, {{"STATE", 0}, {"TRANBILL", 304}, {"BILLID", 401}}, 1},
        {"ward/transfer_confirm.cpp", {con("kHeaderState")}, {{"STATE", 10}, {"BILLID", 301}, {"OLDSTATE", 0}}, 1},
        {"ward/transfer_confirm.cpp", {con("kStoredHeader")}, {{"BILLID", 301}}, 1},
        {"ward/transfer_confirm.cpp", {con("kStoredLines")}, {{"BILLID", 301}}, 2},
        {"ward/transfer_confirm.cpp",
         {con("kLineState")},
         {{"State", 10}, {"BILLID", 301}, {"SNO", 1}, {"OLDSTATE", 0}},
         1},
        {"ward/transfer_stock.cpp", {con("kAdd")}, {{"QTY", 5.0}, {"MATID", 101}, {"DEPID", 201}}, 1},
        {"ward/transfer_stock.cpp", {con("kTake")}, {{"QTY", 2.0}, {"MATID", 101}, {"DEPID", 101}}, 1},
        {"ward/transfer_stock.cpp",
         {con("kCreate")},
         {{"DEPID", 101}, {"MATID", 102}, {"UNIT", "盒"}, {"PRICE", 28.0}, {"MATKDID", 1}, {"QTY", 3.0}},
         1},

        // Prescription lines of settlement businesses.
        {details, {con("kBusinessState")}, {{"pBsnId", 9003}}, 1},
        {details, {con("kBusinessParent")}, {{"PBSNID", 9003}}, 1},
        {details, {con("kOpenBusinesses", 0), nl, con("kOpenBusinesses", 1), nl, con("kOpenBusinesses", 2)},
         {{"pPatId", 5003}, {"pOpState", 20}}, 2},
        {details, Lines(Inner({lit(" ,0 AS PREB ")}, Stay("5003")), Nothing()), {}, 11},
        {details,
         Lines(Inner({lit(" ,"), spliced("1"), lit(" AS PREB ")},
                     Stay("5003") + Pieces{lit(" AND A.BSNID IN "), spliced("(9003,9002,9001)")}),
               Nothing()),
         {},
         3},
        {details,
         Lines(Inner({lit(" ,0 AS PREB ")}, feeBound + outside), Inner({lit(" ,1 AS PREB ")}, feeBound + openOnes)),
         {{"pFeeDate", "2026-03-04 23:59:59"}},
         5},
        {details, Lines(Inner({lit(" ,0 AS PREB ")}, bedBound + outside), Inner({lit(" ,1 AS PREB ")}, bedBound + openOnes)), {}, 4},
        {details,
         Lines(Inner({lit(" ,0 AS PREB ")}, Stay("5003") + outside), Inner({lit(" ,1 AS PREB ")}, Stay("5003") + openOnes)),
         {},
         7},

        // Action log.
        {"admission/action_log.cpp",
         {lit("INSERT INTO ActionLog (ActTm,ActStf,ActCode,DepID,BedID,PatID,Dspt) "), nl,
          lit(" VALUES (SYSDATE, :ActStf, :ActCode, :DepID, :BedID, :PatID, :Dspt)")},
         {{"ActStf", 12}, {"ActCode", "CHGINID"}, {"DepID", 0}, {"BedID", 0}, {"PatID", 3456}, {"Dspt", "住院号:1001改为1002"}},
         1},

        // Identity corrections.
        {"admission/ad_pat_mod_inid.cpp", {lit("SELECT INID FROM PATIENT WHERE INID = :pInid FOR UPDATE")}, {{"pInid", 1004}}, 1},
        {"admission/ad_pat_mod_inid.cpp",
         {lit("SELECT INID FROM PATIENT WHERE INID = :pInid1 UNION ALL SELECT INID FROM PATNOW WHERE INID = "
              ":pInid2 UNION ALL SELECT INID FROM PATHIS WHERE INID = :pInid3 UNION ALL SELECT INID FROM "
              "DEPOSIT WHERE INID = :pInid4")},
         {{"pInid1", 2004}, {"pInid2", 2004}, {"pInid3", 2004}, {"pInid4", 2004}},
         0},
        {"admission/ad_pat_mod_inid.cpp", {con("kMoves", 0)}, {{"pId", 2004}, {"pInid", 1004}}, 1},
        {"admission/ad_pat_mod_inid.cpp", {con("kMoves", 1)}, {{"pId", 2004}, {"pInid", 1004}}, 1},
        {"admission/ad_pat_mod_inid.cpp", {con("kMoves", 2)}, {{"pId", 2004}, {"pInid", 1004}}, 1},
        {"admission/ad_pat_mod_inid.cpp", {con("kMoves", 3)}, {{"pId", 2004}, {"pInid", 1004}}, 2},
        {"admission/ad_pat_mod_inid.cpp", {lit("SELECT PATID,BalClsId FROM PATNOW WHERE INID = :pInid ORDER BY PATID DESC")}, {{"pInid", 1010}}, 2},
        {"admission/ad_pat_mod_nm.cpp",
         {lit("SELECT PATID, PATNM FROM PATNOW WHERE INID = :pInid ORDER BY PATID DESC FOR UPDATE")},
         {{"pInid", 1001}},
         1},
        {"admission/ad_pat_mod_nm.cpp", {lit("UPDATE PATNOW SET PATNM = :pPatNm WHERE INID = :pInid")}, {{"pPatNm", "张卫"}, {"pInid", 1001}}, 1},
        {"admission/ad_pat_mod_nm.cpp", {lit("UPDATE PATIENT SET PATNM = :pPatNm WHERE INID = :pInid")}, {{"pPatNm", "张卫"}, {"pInid", 1001}}, 1},
        {"admission/ad_pat_mod_mz_no.cpp", {lit("SELECT PATID FROM PATNOW WHERE INID = :pInid ORDER BY PATID DESC")}, {{"pInid", 1001}}, 1},
        {"admission/ad_pat_mod_mz_no.cpp", {lit("UPDATE PATNOW SET MzNo = :pMzNo WHERE INID = :pInid")}, {{"pInid", 1001}, {"pMzNo", "MZ20269999"}}, 1},
        {"admission/ad_pat_mod_mz_no.cpp", {lit("SELECT MzNo FROM PATIENT WHERE INID = :pInid FOR UPDATE")}, {{"pInid", 1001}}, 1},
        {"admission/ad_pat_mod_mz_no.cpp", {lit("UPDATE PATIENT SET MzNo = :pMzNo WHERE INID = :pInid")}, {{"pInid", 1001}, {"pMzNo", "MZ20269999"}}, 1},

        // Department changes.
        {"admission/ad_pat_mod_in_dep.cpp", {lit("SELECT INID, STATE, DEPID FROM PATNOW WHERE PATID = :pPatId FOR UPDATE")}, {{"pPatId", 5005}}, 1},
        {"admission/ad_pat_mod_in_dep.cpp",
         {lit("UPDATE PATNOW SET DEPID = :pId, STATE = :pState WHERE PATID = :pPatId")},
         {{"pPatId", 5005}, {"pId", 101}, {"pState", 10}},
         1},
        {"admission/department_names.cpp", {lit("SELECT NAME FROM DEPT WHERE ID = :pId")}, {{"pId", 103}}, 1},
        {"admission/ad_pat_mod_st_dept.cpp",
         {lit("SELECT INID, STATE, DEPID, STDEPT FROM PATNOW WHERE PATID = :pPatId FOR UPDATE")},
         {{"pPatId", 5002}},
         1},
        {"admission/ad_pat_mod_st_dept.cpp", {lit("UPDATE PATNOW SET STDEPT = :pId WHERE PATID = :pPatId")}, {{"pPatId", 5002}, {"pId", 101}}, 1},

        // Patient data change: the changed fields' list is spliced in.
        {"admission/ad_pat_mod_other.cpp", {lit("SELECT INID FROM PATNOW WHERE PATID = :pPatId FOR UPDATE")}, {{"pPatId", 5001}}, 1},
        {"admission/ad_pat_mod_other.cpp", {lit("SELECT PATID FROM PATNOW WHERE INID = :pInid ORDER BY PATID FOR UPDATE")}, {{"pInid", 1001}}, 1},
        {"admission/ad_pat_mod_other.cpp", {lit("SELECT INID FROM PATIENT WHERE INID = :pInid FOR UPDATE")}, {{"pInid", 1001}}, 1},
        {"admission/ad_pat_mod_other.cpp",
         {lit("UPDATE PATIENT SET "), spliced("Addr=:Addr, CorpNm=:CorpNm"), lit("  WHERE INID = :OLD_INID")},
         {{"Addr", "佛山市南海区桂城街道"}, {"CorpNm", "南海纺织厂"}, {"OLD_INID", 1001}},
         1},
        {"admission/ad_pat_mod_other.cpp",
         {lit("UPDATE "), spliced("PATNOW"), lit(" SET "), spliced("PYCODE = :PYCODE, SEXID = :SEXID, BIRDATE = :BIRDATE"),
          lit(" WHERE INID = :pInid")},
         {{"PYCODE", "ZS"}, {"SEXID", 2}, {"BIRDATE", Value(OleDateFromParts(1968, 5, 12, 8))}, {"pInid", 1001}},
         1},
        {"admission/ad_pat_mod_other.cpp",
         {lit("UPDATE PATNOW SET "), spliced("INDATE=:INDATE, INDIAGN=:INDIAGN"), lit("   WHERE PATID = :OLD_PATID")},
         {{"INDATE", Value(OleDateFromParts(2026, 3, 6, 9))}, {"INDIAGN", "肺炎"}, {"OLD_PATID", 5001}},
         1},
        {"admission/ad_pat_mod_other.cpp",
         {lit("SELECT PATID,Inid,Inhtms,BalClsId,indate,inDiagn,sicode      from Patnow where "
              "inid=:pInid1      union      select a.PATID,a.Inid,a.Inhtms,b.BalClsId,a.indate,'没有诊断' "
              "inDiagn,b.sicode   From pathis a,patient b      where a.inid=b.inid and b.inid=:pInid2      "
              "Order by Patid desc")},
         {{"pInid1", 1004}, {"pInid2", 1004}},
         2},
        {"admission/ad_pat_mod_other.cpp", {lit("SELECT BalClsId, InDate, InDiagn FROM PATNOW WHERE PATID = :pPatId")}, {{"pPatId", 5001}}, 1},
        {"admission/ad_pat_mod_other.cpp", {lit("SELECT SiBsnSId FROM PATNOW WHERE PATID = :pPatId")}, {{"pPatId", 5001}}, 1},

        // Cancel admission.
        {"admission/ad_pat_cancel_in.cpp",
         {lit("SELECT PATID FROM PATNOW WHERE INID = :pInid1 AND PATID <> :pPatId UNION ALL SELECT PATID FROM "
              "PATHIS WHERE INID = :pInid2")},
         {{"pInid1", 1001}, {"pInid2", 1001}, {"pPatId", 5001}},
         0},
        {"admission/ad_pat_cancel_in.cpp", {lit("SELECT SEQ_NEGINID.NEXTVAL FROM DUAL")}, {}, 1},
        {"admission/ad_pat_cancel_in.cpp",
         {lit("SELECT INID FROM PATIENT WHERE INID = :pInid1 UNION ALL SELECT INID FROM PATNOW WHERE INID = "
              ":pInid2 UNION ALL SELECT INID FROM PATHIS WHERE INID = :pInid3 UNION ALL SELECT INID FROM "
              "DEPOSIT WHERE INID = :pInid4")},
         {{"pInid1", -2}, {"pInid2", -2}, {"pInid3", -2}, {"pInid4", -2}},
         0},
        {"admission/ad_pat_cancel_in.cpp", {con("kMoves", 0)}, {{"FINID", -2}, {"ZINID", 1001}}, 1},
        {"admission/ad_pat_cancel_in.cpp", {con("kMoves", 1)}, {{"FINID", -2}, {"ZINID", 1001}}, 0},
        {"admission/ad_pat_cancel_in.cpp", {con("kMoves", 2)}, {{"FINID", -2}, {"ZINID", 1001}}, 1},
        {"admission/ad_pat_cancel_in.cpp", {con("kMoves", 3)}, {{"FINID", -2}, {"ZINID", 1001}}, 0},
        {"admission/ad_pat_cancel_in.cpp",
         {lit("SELECT INID, INHTMS, INDATE,Balclsid,SiBsnSid,state FROM PATNOW WHERE PATID=:PATID ")},
         {{"PATID", 5001}},
         1},
        {"admission/ad_pat_cancel_in.cpp", {lit("SELECT TTLCOST, NRMCOST, TTLDPS FROM PATNOW WHERE PATID = :pPatId")}, {{"pPatId", 5001}}, 1},
        {"admission/ad_pat_cancel_in.cpp",
         {lit("SELECT INID, INHTMS, Balclsid, SiBsnSid, state, TTLCOST, NRMCOST, TTLDPS FROM PATNOW "
              "WHERE PATID = :pPatId FOR UPDATE")},
         {{"pPatId", 5001}},
         1},

        // SI registration and catalogues: (+) joins, Oracle's form.
        {"insurance/nh_si_reg.cpp", {lit("SELECT PATID FROM PATNOW WHERE PATID = :pPatid FOR UPDATE")}, {{"pPatid", 5002}}, 1},
        {"insurance/nh_si_reg.cpp",
         {lit("select a.inid,inhtms,Sicode,indate,inDiagn,a.balclsid,a.stfid,a.SiBsnSId,b.kind From patnow "
              "a,adsidiskd b                                        where a.sidisid=b.id(+) and "
              "a.patid=:pPatid                      ")},
         {{"pPatid", 5002}},
         1},
        {"insurance/nh_si_reg.cpp", {lit("Update patnow set SiBsnSId=:pSiBalSId where patid=:pPatid")}, {{"pSiBalSId", "88"}, {"pPatid", 5001}}, 1},
        {"insurance/nh_si_ud_cd.cpp",
         {con("kCatalogues", 0)},
         {{"pAKA061", "阿莫西林"}, {"pAKA062", "Amoxicillin"}, {"pAKA063", "11"}, {"pAKA065", "甲"}, {"pAKA069", "0"},
          {"pAKA070", "胶囊剂"}, {"pAKA074", "0.25g"}, {"pAAE035", Value(OleDateFromParts(2026, 3, 1))}, {"pAKA060", "XJ01CA04"}},
         1},
        {"insurance/nh_si_ud_cd.cpp",
         {con("kCatalogues", 10)},
         {{"pAKA091", "血细胞分析"}, {"pAKA063", "04"}, {"pAKA065", "甲"}, {"pAAE035", Value(OleDateFromParts(2026, 3, 1))},
          {"pAKA090", "250101001"}},
         1},
        {"insurance/nh_si_ud_cd.cpp",
         {con("kCatalogues", 16)},
         {{"pAKA102", "普通病房床位费"}, {"pAKA063", "01"}, {"pAAE035", Value(OleDateFromParts(2026, 3, 1))}, {"pAKA100", "110200001"}},
         1},
        {"insurance/nh_si_ud_cd.cpp",
         {lit("UPdate SysParam set Value=:pValue where Upper(modcode)='ADMISSION' and Upper(prmcode)='NHSIUDDATE'")},
         {{"pValue", "2026-03-01"}},
         1},

        // Settlement class and SI disease changes.
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("SELECT NAME FROM "), spliced("BALCLS"), lit(" WHERE ID = :pId")}, {{"pId", 12}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("SELECT NAME FROM "), spliced("AdSiDiskd"), lit(" WHERE ID = :pId")}, {{"pId", 3}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("SELECT PATID FROM PATNOW WHERE PATID = :pPatid FOR UPDATE")}, {{"pPatid", 5003}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp",
         {lit("select inid,inhtms,ClsAmt,SiDisId,1 as flag from patnow where patid=:pPatid1 union all "
              "select inid,inhtms,0 as ClsAmt,0 as SiDisId,0 as flag from pathis where patid =:pPatid2 ")},
         {{"pPatid1", 4004}, {"pPatid2", 4004}},
         1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("SELECT BALCLSID,Inhtms FROM PATIENT WHERE INID = :pInid")}, {{"pInid", 1004}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("SELECT Name, kind FROM AdSiDiskd WHERE ID = :pId")}, {{"pId", 3}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp",
         {lit("select a.inid,a.inhtms,a.Sicode,a.indate,a.inDiagn,a.balclsid,b.kind,a.stfid,a.SiBsnSId "
              " From patnow a,adsidiskd b where a.sidisid=b.id(+) and a.patid=:pPatid")},
         {{"pPatid", 5003}},
         1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("UPDATE PATIENT SET BALCLSID = :pId WHERE INID = :pInid")}, {{"pInid", 1002}, {"pId", 12}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("UPDATE PATNOW SET BALCLSID = :pId WHERE PatId = :pPatId")}, {{"pId", 12}, {"pPatId", 5002}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("UPDATE PATNOW SET CLSAMT=:pClsAmt WHERE PATID=:pPatid")}, {{"pClsAmt", 2000.5}, {"pPatid", 5003}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("UPDATE PATNOW SET SIDISID=:pSIDISID WHERE PATID=:pPatid")}, {{"pSIDISID", 3}, {"pPatid", 5003}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("UPDATE PATNOW SET SICode = :piSICode WHERE PATID = :pPatid")}, {{"piSICode", "NH2026000102"}, {"pPatid", 5002}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("UPDATE PATIENT SET SICode = :piSICode WHERE INID = :pInid")}, {{"piSICode", "NH2026000102"}, {"pInid", 1002}}, 1},
        {"insurance/ad_pat_mod_bal_cls.cpp", {lit("UPDATE PATNOW SET SiBsnSId=:pSiBsnSId WHERE PATID=:pPatid")}, {{"pSiBsnSId", "123"}, {"pPatid", 5002}}, 1},

        // Patient SI information.
        {"insurance/pat_si_info.cpp", {lit("SELECT PatId FROM PatNow WHERE Inid = :pInid ORDER BY PatId DESC")}, {{"pInid", 1010}}, 2},
        {"insurance/pat_si_info.cpp", {lit("SELECT PatId FROM PatHis WHERE Inid = :pInid ORDER BY PatId DESC")}, {{"pInid", 1008}}, 1},
        {"insurance/pat_si_info.cpp",
         {lit("SELECT A.INSTM,A.INSSTF,A.POSTSYS,A.SICORPID,A.PATID,A.WASDATE,       "
              "A.WASSTF,A.ISMZ,A.OPSOURCE,B.NAME LKSINM                  FROM CCPATSIINFO A, CCSICORP B        "
              "                         WHERE A.SICORPID = B.ID                                          AND "
              "A.PatId = :pPatId AND ISMZ = 0                         ")},
         {{"pPatId", 5003}},
         2},
        {"insurance/pat_si_info.cpp", {lit("SELECT * FROM CCSICORP ORDER BY ID")}, {}, 3},
        {"insurance/pat_si_info.cpp", {lit("SELECT * FROM ccPatSiInfo WHERE 1 = 0")}, {}, 0},
    };
}

// Runs every case on one connection: the text is assembled from the sources, the markers are
// bound, the statement is run inside its own transaction, the count is compared, and the
// transaction is rolled back.
TEST(SchemaStatements, TheServersStatementsRunOnTheDemoData) {
    // Supplies the connection string of the database holding the demo data.
    TestDatabase db;
    db::Connection connection(db.connectionString());
    connection.open();
    // Shared by all cases, so each server file is scanned once for the whole test.
    std::map<std::string, std::unique_ptr<ServerSource>> sources;
    // Statements() is evaluated once, before the loop. An exception thrown while building the list
    // is not caught, so it ends the test.
    for (const Statement& s : Statements()) {
        // Called outside the try block: a missing constant ends the whole test, while a missing
        // literal only fails an expectation.
        const std::string sql = Assemble(s, sources);
        // Every failure below, the caught exceptions included, then reports the file and the full
        // assembled text.
        SCOPED_TRACE(s.file + ": " + sql);
        // A fresh query for each case, so no text, parameters or open cursor carry over from the
        // case before.
        db::Query query(connection, "qryTmp");
        query.setSql(sql);
        // The names come straight from the case and must match the markers in the text, which is
        // why the cases use the same spelling and case as the methods.
        for (const auto& [name, value] : s.params) query.paramByName(name).setValue(value);
        // Begun after binding and before running, so whatever the statement changes stays inside
        // this case's transaction.
        connection.beginTrans();
        try {
            // Stays -1 only if running the statement throws before a count is set.
            long rows = -1;
            // A SELECT, including SELECT ... FOR UPDATE, is opened and its rows counted. Every
            // other statement is executed, and the count execSql returns is used.
            if (ReturnsRows(sql)) {
                query.open();
                rows = query.recordCount();
            } else {
                // The returned count is converted to long to match Statement::rows.
                rows = static_cast<long>(query.execSql());
            }
            // A case whose expected count is negative runs without any count check.
            if (s.rows >= 0) EXPECT_EQ(rows, s.rows);
        } catch (const std::exception& e) {
            // Recording the error instead of rethrowing keeps the loop going, so the close and
            // rollback below still run and the next case starts clean.
            ADD_FAILURE() << e.what();
        }
        // Closed before the rollback, while the transaction that opened the cursor still exists.
        query.close();
        // Undoes every change of the case, including rows locked or written, so each case sees
        // only the demo data.
        connection.rollbackTrans();
    }
}

// The procedures of the published components, by the names and parameter
// lists the components declare, through the session's procedure calls.
TEST(SchemaStatements, TheComponentsProceduresRun) {
    // One procedure as the components declare it: its name, its parameters, and how it is expected
    // to run.
    struct Call {
        const char* name;
        // Each parameter is given as name, field type, direction and value. Value() is passed for
        // the outputs and the return value, and for the one input, i_BillID, that is given no
        // value.
        std::vector<std::tuple<std::string, db::FieldType, db::ParamDirection, Value>> params;
        long rows;  // rows of a procedure that returns some; -1 for one that is executed
    };
    // One moment for GREENOPEN's start time and WnMedBal's balance date.
    const Value now(Now());
    // GETSTDEPID is the only call with a non-negative count, so it is the only one opened; every
    // other call is executed.
    const Call calls[] = {
        {"UPDPATCOST", {{"I_PATID", db::ftInteger, db::pdInput, 5001}, {"I_STF", db::ftInteger, db::pdInput, 8},
                        {"O_RESULT", db::ftInteger, db::pdOutput, Value()}}, -1},
        {"GENSPPRICE", {{"I_QTY", db::ftBCD, db::pdInput, 1.0}, {"I_PRICE", db::ftBCD, db::pdInput, 25.0},
                        {"I_FEEID", db::ftBCD, db::pdInput, 501.0}, {"RETURN_VALUE", db::ftBCD, db::pdReturnValue, Value()}}, -1},
        {"GREENOPEN", {{"I_PATID", db::ftInteger, db::pdInput, 5003}, {"I_STTM", db::ftDateTime, db::pdInput, now},
                       {"I_GKIND", db::ftInteger, db::pdInput, 1}, {"I_GRTSTF", db::ftInteger, db::pdInput, 2},
                       {"I_STF", db::ftInteger, db::pdInput, 2}, {"O_RESULT", db::ftInteger, db::pdOutput, Value()}}, -1},
        {"GREENEND", {{"I_PATID", db::ftInteger, db::pdInput, 5005}, {"I_GKIND", db::ftInteger, db::pdInput, 1},
                      {"I_CLOSEKD", db::ftInteger, db::pdInput, 1}, {"O_RESULT", db::ftInteger, db::pdOutput, Value()}}, -1},
        {"GENACTLOG", {{"I_ACTSTF", db::ftInteger, db::pdInput, 2}, {"I_ACTCODE", db::ftString, db::pdInput, "BEDSET"},
                       {"I_BEDID", db::ftInteger, db::pdInput, 11}, {"I_PATID", db::ftInteger, db::pdInput, 5003},
                       {"I_CLINID", db::ftInteger, db::pdInput, 0}, {"I_DSPT", db::ftString, db::pdInput, "设置床位"}}, -1},
        {"GETSTDEPID", {}, 12},
        {"WnMedBal", {{"i_DepID", db::ftInteger, db::pdInput, 101}, {"i_BillID", db::ftInteger, db::pdInput, Value()},
                      {"i_BalDate", db::ftDateTime, db::pdInput, now}, {"o_Result", db::ftString, db::pdOutput, Value()}}, -1},
    };
    TestDatabase db;
    db::Connection connection(db.connectionString());
    connection.open();
    // Both the procedure names and the parameter names are checked against this one file's
    // literals.
    ServerSource components("server/module/components.cpp");
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // holds looks for the text inside any literal, so a name that sits within a longer literal
        // still passes.
        EXPECT_TRUE(components.holds(c.name)) << "the components no longer name " << c.name;
        // A fresh procedure object for each call, so no parameters carry over from the call
        // before.
        db::StoredProc proc(connection, "spTest");
        proc.setProcedureName(c.name);
        for (const auto& [name, type, direction, value] : c.params) {
            // The check does not stop the parameter from being created, so the call still runs
            // after a failed check.
            EXPECT_TRUE(components.holds(name)) << "the components no longer declare " << name;
            // Parameters are created in the order the table lists them.
            proc.params().create(name, type, direction, 0, value);
        }
        // Each call gets its own transaction, rolled back after it, so one procedure's writes
        // never reach the next.
        connection.beginTrans();
        try {
            // Decided by the expected count: a count of 0 or more opens the procedure and compares
            // its rows, while -1 only executes it.
            if (c.rows >= 0) {
                proc.open();
                EXPECT_EQ(proc.recordCount(), c.rows);
            } else {
                proc.execProc();
            }
        } catch (const std::exception& e) {
            // Recorded so that the close and rollback still run and the loop moves on to the next
            // call.
            ADD_FAILURE() << e.what();
        }
        proc.close();
        // Undoes whatever the procedure wrote, whether or not it failed.
        connection.rollbackTrans();
    }
}

// The server's own persistent field lists against the columns of the
// server's own published statements: each listed field is a column of the
// statement, of the listed type and width, and the statement has no other
// column (but RELBILL of the application header, which its list leaves out).
TEST(SchemaStatements, PublishedFieldListsMatchTheTables) {
    // The same components file used by the first test; these statements repeat that test's
    // published queries.
    const char* components = "server/module/components.cpp";
    // One published dataset: its name, the server's field list for it, the statement that fills
    // it, and the columns that list may leave out.
    struct List {
        const char* dataset;
        // Taken from the server's own persistent field lists, so the test compares the server
        // against itself rather than against a copy.
        std::vector<packet::Field> fields;
        // The count is -1 because only the columns of the result matter here, not the number of
        // its rows.
        Statement statement;
        // Column names left out of the comparison; they are matched exactly, case included.
        std::vector<std::string> unlisted;
    };
    // Each statement is written as in the first test, so a changed literal fails in both tests.
    const std::vector<List> lists = {
        {"qryStaff",
         persistent::qryStaff(),
         {components,
          {lit("SELECT  S.*,D.NUMCODE AS DEPNO,D.NAME AS DEPNM   FROM STAFF  S "), nl,
           lit("        LEFT  JOIN  DEPT  D  ON  S.DEPID = D.ID  ORDER BY S.NUMCODE")}, {}, -1},
         {}},
        {"qryActStaff",
         persistent::qryActStaff(),
         {components,
          {lit("SELECT AF.STFID,ACTCODE, AC.NAME FROM  ACTSTF  AF LEFT JOIN  ACTIONS AC ON  AF.ACTCODE = AC.CODE "), nl,
           lit("WHERE  AF.STFID =:STFID")}, {{"STFID", 2}}, -1},
         {}},
        {"qryMain", persistent::qryMain(), {components, BillHeader("MATTRANP", "       WHERE P.BILLID =:BILLID"), {{"BILLID", 301}}, -1}, {}},
        {"qryBody",
         persistent::qryBody(),
         {components,
          {lit("SELECT  C.*,M.NUMCODE,M.CNAME NAME,M.SPEC FROM MATTRANC  C"), nl,
           lit("        LEFT OUTER JOIN MEDICINE M ON C.MATID = M.MEDID"), nl, lit("        WHERE BILLID=:BILLID")},
          {{"BILLID", 301}}, -1},
         {}},
        {"qryMatAplP",
         persistent::qryMatAplP(),
         {components, BillHeader("MATAPLP", "       WHERE  P.BILLID =:BILLID"), {{"BILLID", 401}}, -1},
         {"RELBILL"}},
        {"qryMatAplC",
         persistent::qryMatAplC(),
         {components,
          {lit("SELECT  C.*,M.NUMCODE,M.CNAME NAME ,M.SPEC FROM MATAPLC  C"), nl,
           lit("        LEFT  OUTER  JOIN MEDICINE M ON C.MATID = M.MEDID"), nl, lit("        WHERE BILLID=:BILLID")},
          {{"BILLID", 401}}, -1},
         {}},
    };
    // The column's kind and width as a field list states it.
    const auto shape = [](db::FieldType type, int size) {
        // Turns a column's type and size into the same label that `listed` gives a field, so the
        // two sides can be compared as strings. Integer types merge, and so do number types; only
        // strings carry their width. For example, an ftString column of size 10 gives "string 10",
        // and ftSmallint and ftInteger both give "integer". Any other type prints its numeric
        // value, which never matches a label from `listed`, so an unmapped column type always
        // fails.
        switch (type) {
            case db::ftInteger: case db::ftSmallint: return std::string("integer");
            case db::ftFloat: case db::ftBCD: case db::ftFMTBcd: return std::string("number");
            case db::ftDateTime: return std::string("date-time");
            case db::ftString: return "string " + std::to_string(size);
            default: return "type " + std::to_string(type);
        }
    };
    // Labels a listed field the way `shape` labels a column: Int16 and Int32 give "integer", and
    // Double and Fixed give "number". Any other type gives "other", which `shape` never produces,
    // so an unmapped field type always fails.
    const auto listed = [](const packet::Field& f) {
        switch (f.type) {
            case packet::FieldType::Int16: case packet::FieldType::Int32: return std::string("integer");
            case packet::FieldType::Double: case packet::FieldType::Fixed: return std::string("number");
            case packet::FieldType::DateTime: return std::string("date-time");
            case packet::FieldType::String: return "string " + std::to_string(f.width);
            default: return std::string("other");
        }
    };

    TestDatabase db;
    db::Connection connection(db.connectionString());
    connection.open();
    // Its own cache: these sources are scanned again, independently of the first test.
    std::map<std::string, std::unique_ptr<ServerSource>> sources;
    // There is no try block in this loop, so an exception from assembling, binding or opening any
    // list ends the test.
    for (const List& list : lists) {
        SCOPED_TRACE(list.dataset);
        // The query takes the dataset's name, as the published queries are named.
        db::Query query(connection, list.dataset);
        query.floats = true;  // as the published queries are set
        // A missing literal fails an expectation here, and a missing constant throws and ends the
        // test.
        query.setSql(Assemble(list.statement, sources));
        for (const auto& [name, value] : list.statement.params) query.paramByName(name).setValue(value);
        // Opened only to read the result's columns; its rows are never counted.
        query.open();
        // Both sides become strings of the form "NAME: label", so one comparison covers the names,
        // the kinds and the string widths.
        std::vector<std::string> columns, fields;
        for (const auto& column : query.fields()) {
            // Skips only names in `unlisted`, which is RELBILL for the application header; every
            // other column must appear in the field list.
            if (std::find(list.unlisted.begin(), list.unlisted.end(), column.name()) != list.unlisted.end()) continue;
            // For example, an ftString column named NAME of size 10 becomes "NAME: string 10".
            columns.push_back(column.name() + ": " + shape(column.dataType(), column.size()));
        }
        // Field names are used as listed, so a list that spells a column in a different case does
        // not match it.
        for (const auto& f : list.fields) fields.push_back(f.name + ": " + listed(f));
        // Sorting both sides makes the order of columns and of fields irrelevant. Duplicates are
        // kept, so a field listed twice shows up as a mismatch.
        std::sort(columns.begin(), columns.end());
        std::sort(fields.begin(), fields.end());
        // Comparing the whole vectors catches any missing column, extra column, changed kind or
        // changed width, and gtest prints both sorted vectors so the difference can be read off.
        EXPECT_EQ(columns, fields);
    }
}

}  // namespace
}  // namespace oriel::test
