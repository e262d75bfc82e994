// Every statement the server and its published queries run, in PostgreSQL form
// (parameters written as literals; SYSDATE, NEXTVAL, '' and (+) as the session
// translates them), against the demo data: each must run, and return or touch
// the number of rows the demo data implies. Each case runs in a transaction
// that is rolled back, so the cases do not see each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "pg_session.h"
#include "support/test_database.h"

namespace {

using oriel::test::PgSession;
using oriel::test::TestDatabase;

struct Statement {
    std::string sql;
    long rows;  // rows returned (SELECT) or touched (INSERT, UPDATE, DELETE); -1: not counted
};

std::string firstWord(const std::string& sql) {
    std::string w;
    for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (w.empty()) continue;
            break;
        }
        w += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return w;
}

// The prescription detail statement is assembled from fixed pieces.
const std::string kOuterHead =
    "SELECT A.ID,A.RPDATE,A.PATID,A.RPSTATE,A.BEDCHGID,A.DEPID,A.INPSTF,A.GATSTF,A.EXESTF, "
    "A.WASSTF,A.DOC,A.KIND,A.BSNID,A.WASDATE,A.EXEDEP,A.EXEDATE,A.RPFSTATE,A.RPIDN, "
    "A.RPIDO,A.RPTM,A.CRTKD,A.RPCID,A.SEQID,A.FEEID,A.FEENM,A.DOSAGE,A.FEQID,A.USGID, "
    "A.EXEDAYS,A.QTY,A.FUQTY,A.PRICE,A.SPCPRC,A.EXEDEPC,A.RPCSTATE, B.NAME AS DEPNM, "
    "C.NAME AS GATSTFNM, D.NAME AS WASSTFNM, E.NAME AS DOCNM, F.NUMCODE AS FEENUM, G.NAME AS FEQNM, "
    "H.NAME AS USGNM, I.NAME AS KINDNM, J.NAME AS EXEDEPNM, K.NAME AS INPSTFNM, A.PREB FROM ( ";
const std::string kInnerSelect =
    "SELECT A.ID,A.RPDATE,A.PATID,A.RPSTATE,A.BEDCHGID,A.DEPID,A.INPSTF,A.GATSTF,A.EXESTF, "
    "A.WASSTF,A.DOC,A.KIND,A.BSNID,A.WASDATE,A.EXEDEP,A.EXEDATE,A.RPFSTATE,A.RPIDN, "
    "A.RPIDO,A.RPTM,A.CRTKD,B.ID RPCID,B.SEQID,B.FEEID,B.FEENM,B.DOSAGE,B.FEQID,B.USGID,B.EXEDAYS,"
    "B.QTY,B.FUQTY,B.PRICE,B.SPCPRC,B.EXEDEP EXEDEPC,B.RPCSTATE ";
const std::string kInnerFrom = "FROM RECIPEP A, RECIPEC B WHERE A.ID = B.ID AND ";
const std::string kOuterTail =
    ") A LEFT OUTER JOIN DEPT B ON A.DEPID = B.ID LEFT OUTER JOIN STAFF C ON A.GATSTF = C.ID "
    "LEFT OUTER JOIN STAFF D ON A.WASSTF = D.ID LEFT OUTER JOIN STAFF E ON A.DOC = E.ID "
    "LEFT OUTER JOIN FEES F ON A.FEEID = F.ID LEFT OUTER JOIN FREQUENCY G ON A.FEQID = G.ID "
    "LEFT OUTER JOIN USAGE H ON A.USGID = H.ID LEFT OUTER JOIN RPKD I ON A.KIND = I.ID "
    "LEFT OUTER JOIN DEPT J ON A.EXEDEPC = J.ID LEFT OUTER JOIN STAFF K ON A.INPSTF = K.ID ";

std::string prescriptionLines(const std::string& first, const std::string& second) {
    return kOuterHead + first + " UNION ALL " + second + kOuterTail;
}
std::string inner(const std::string& preb, const std::string& where) {
    return kInnerSelect + " ," + preb + " AS PREB " + kInnerFrom + where;
}
const std::string kNothing = inner("0", " A.PATID = 0 ");

std::vector<Statement> statements() {
    return {
        // Published queries.
        {"SELECT * FROM INDIAGN ORDER BY NUMCODE", 10},
        {"SELECT  S.*,D.NUMCODE AS DEPNO,D.NAME AS DEPNM   FROM STAFF  S \n"
         "        LEFT  JOIN  DEPT  D  ON  S.DEPID = D.ID  ORDER BY S.NUMCODE\n",
         14},
        {"SELECT AF.STFID,ACTCODE, AC.NAME FROM  ACTSTF  AF LEFT JOIN  ACTIONS AC ON  AF.ACTCODE = AC.CODE \n"
         "WHERE  AF.STFID =2",
         3},
        {"SELECT P.*, M.NAME AS MATKDNAME ,D.NAME AS DEPFROMNAME ,\n DD.NAME AS DEPTONAME , S.NAME AS HDLSTFNAME ,\n"
         " SS.NAME AS BILLSTFNAME FROM MATTRANP P\n LEFT OUTER  JOIN MATKIND  M  ON P.MATKDID = M.ID\n"
         " LEFT OUTER  JOIN DEPT D ON P.DEPFROM = D.ID \n LEFT OUTER  JOIN DEPT DD ON P.DEPTO = DD.ID\n"
         " LEFT OUTER  JOIN STAFF S ON P.HDLSTF = S.ID\n LEFT OUTER  JOIN STAFF SS ON P.BILLSTF = SS.ID\n"
         " WHERE P.BILLID =301",
         1},
        {"SELECT  C.*,M.NUMCODE,M.CNAME NAME,M.SPEC FROM MATTRANC  C\n"
         "        LEFT OUTER JOIN MEDICINE M ON C.MATID = M.MEDID\n        WHERE BILLID=301",
         2},
        {"SELECT P.*, M.NAME AS MATKDNAME ,D.NAME AS DEPFROMNAME ,\n DD.NAME AS DEPTONAME , S.NAME AS HDLSTFNAME ,\n"
         " SS.NAME AS BILLSTFNAME FROM MATAPLP P\n LEFT OUTER  JOIN MATKIND  M  ON P.MATKDID = M.ID\n"
         " LEFT OUTER  JOIN DEPT D ON P.DEPFROM = D.ID \n LEFT OUTER  JOIN DEPT DD ON P.DEPTO = DD.ID\n"
         " LEFT OUTER  JOIN STAFF S ON P.HDLSTF = S.ID\n LEFT OUTER  JOIN STAFF SS ON P.BILLSTF = SS.ID\n"
         " WHERE  P.BILLID =401\n",
         1},
        {"SELECT  C.*,M.NUMCODE,M.CNAME NAME ,M.SPEC FROM MATAPLC  C\n"
         "        LEFT  OUTER  JOIN MEDICINE M ON C.MATID = M.MEDID\n        WHERE BILLID=401",
         2},
        {"SELECT * FROM PATCOST \n  WHERE PATID = 5003 AND FEEKD = 5\n    ORDER BY COSTDATE, FEEID, QTY", 4},
        {"select * from infctkind order by numcode", 5},

        // Stored procedures.
        {"SELECT * FROM updpatcost(5001, 8)", 1},
        {"SELECT genspprice(1, 25, 501)", 1},
        {"SELECT * FROM greenopen(5003, LOCALTIMESTAMP(0), 1, 2, 2)", 1},
        {"SELECT * FROM greenend(5005, 1, 1)", 1},
        {"CALL genactlog(2, 'BEDSET', 11, 5003, 0, '设置床位')", -1},
        {"SELECT * FROM getstdepid()", 12},
        {"SELECT * FROM wnmedbal(101, NULL, LOCALTIMESTAMP(0))", 1},

        // System parameters.
        {" select * from sysparam where nls_upper(modcode)='WARD' and nls_upper(prmcode)='BEDFEEID' ", 1},
        {" insert into sysparam ( modcode, prmcode, name, value, dspt)  values ('ward','newprm','新参数','1','说明') ", 1},
        {" update sysparam set value='502' where nls_upper(modcode)='WARD' and nls_upper(prmcode)='BEDFEEID' ", 1},

        // Outpatient records.
        {"select * from clinpatient where 1=0", 0},
        {"select mzno,name, sexid,PlaId,birdate,LOCALTIMESTAMP(0) sysdate from clinpatient where mzno='MZ20260101'", 1},
        {" Update  ClinPatVisit Set name = '张伟', SexID = 1, PlaID = 4406, age = 58  Where Mzno = 'MZ20260001' ", 2},
        {"select * from clinpatientEx where mzno='MZ20260001'", 1},
        {"insert into clinpatientEx (mzno, photo) values ('MZ20260002', '\\x00ff'::bytea)", 1},
        {"select * from ClinpatLog where mzno=NULL", 0},
        {"INSERT INTO CLINPATLOG (ID, MZNO, LOGTM, STFID, DSPT) VALUES (NULL, 'MZ20260002', NULL, 8, '修改地址')", 1},

        // Messages.
        {"UPDATE MESSAGES SET READTM=LOCALTIMESTAMP(0)  WHERE ID=1", 1},
        {"SELECT * FROM MESSAGES WHERE ID=3 ", 1},
        {"UPDATE MESSAGES SET EXETM=NULL WHERE ID=3", 1},
        {"UPDATE MESSAGES SET EXETM=LOCALTIMESTAMP(0)  WHERE ID=2", 1},
        {"UPDATE MESSAGES SET READTM=LOCALTIMESTAMP(0)  ,EXETM=LOCALTIMESTAMP(0) WHERE ID=4", 1},
        {"SELECT nextval('seq_messages') GETID FROM DUAL", 1},
        {"INSERT INTO MESSAGES  (ID,SENDER,SENDTM,TODEP,TOSTF,READTM,EXETM,MSGKD,SUBJECT,DETAIL)  VALUES  "
         "(nextval('seq_messages'),2,LOCALTIMESTAMP(0),101,0,NULL,NULL,1,'会诊','请内科会诊') ",
         1},

        // Privileges.
        {"SELECT ACTCODE FROM ACTSTF \n WHERE STFID = 8 AND ACTCODE = 'CANCELIN'    ", 1},

        // Cost refresh.
        {"SELECT SUM(A.QTY * A.PRICE) FROM (                           \n"
         "  SELECT A.QTY AS QTY, A.PRICE AS PRICE, A.SPCPRC AS SPCPRC, \n"
         "         B.GATSTF AS GATSTF FROM                             \n"
         "    PATCOST A LEFT OUTER JOIN BALBSN B ON A.BSNID = B.BSNID  \n"
         "   WHERE A.PATID = 5003) A                             \n"
         " WHERE A.GATSTF IS NULL                                        ",
         1},
        {"SELECT INID FROM PATNOW WHERE PATID = 5003", 1},
        {"SELECT SUM(A.AMT) FROM (                               \n"
         "  SELECT AMT AS AMT FROM DEPOSIT WHERE INID = 1003   \n"
         "  UNION ALL                                            \n"
         "  SELECT - AMT AS AMT FROM DEPOSIT WHERE INID = 1003 \n"
         "   AND WASDATE IS NOT NULL)  A                       ",
         1},
        {"UPDATE PATNOW SET TTLCOST = 256.2, TTLDPS = 2000 \n WHERE PATID = 5003 ", 1},

        // Beds and bed fees.
        {"INSERT INTO BED  (ID,DEPID,PATID,NUMCODE,PYCODE,BEDKD,BEDSTE,ROOM,    INCHGDOC,SUPERDOC,INCHGNUR,StDepIdFix, "
         "StDepId, BedGrp, IsWas,    BedGrpNm, DfBedGrpNm, DfSuperDoc, DfInchgDoc, InChgDepDoc,    dfInChgDepDoc) VALUES  "
         "(15,101,0,'05','05',1,0,'303',   2,2,3, 0, 0, 2, 0,  'B组', 'B组', 2, 2, 2,  2)",
         1},
        {"UPDATE BED SET  ID=12,DEPID=101,PATID=0,NUMCODE='02',  PYCODE='02',BEDKD=1,BEDSTE=0,ROOM='301',  "
         "INCHGDOC=2,SUPERDOC=2,INCHGNUR=3,  StDepIdFix = 0, StDepId = 0, BedGrp = 1,  IsWas = 0, BedGrpNm = 'A组', "
         "DfBedGrpNm = 'A组',  DfSuperDoc = 2, DfInchgDoc = 2, InChgDepDoc = 2, dfInChgDepDoc = 2  WHERE ID=12",
         1},
        {"DELETE FROM BED WHERE ID=13", 1},
        {"INSERT INTO BEDFEE  (BEDID,FEEID,PRICE,SPCPRC) VALUES  (13,502,5,0)", 1},
        {"UPDATE BEDFEE SET  BEDID=11,FEEID=502,PRICE=6,SPCPRC=0  WHERE BEDID=11 AND FEEID=502", 1},
        {"DELETE FROM BEDFEE WHERE BEDID=11 AND FEEID=502", 1},

        // Transfer bills and stock.
        {"UPDATE  MATAPLP SET STATE =20 ,RELBILL =306 WHERE  BILLID =402", 1},
        {"UPDATE  MATAPLP SET STATE =0 ,RELBILL = null WHERE  BILLID =401", 1},
        {"UPDATE MATTRANP  SET  STATE =10  WHERE  BILLID =301  AND STATE =0", 1},
        {" SELECT *  FROM DEPSTOCK WHERE  DEPID =201  AND MATID =101 ", 1},
        {" UPDATE DEPSTOCK SET QTY = QTY + -5 WHERE MATID = 101 AND DEPID = 201 ", 1},
        {" insert into DEPSTOCK (DEPID,MATID,UNIT,PRICE,MATKDID,QTY) VALUES(101,102,'盒',28,1,3) ", 1},
        {"UPDATE MATTRANC  SET  STATE =10 WHERE  BILLID =301 AND SNO =1", 1},
        {"UPDATE MATTRANP  SET  STATE =10  WHERE  BILLID =303", 1},
        {" UPDATE DEPSTOCK SET QTY = QTY - 2 WHERE MATID = 101 AND DEPID = 101 ", 1},

        // Prescription lines of settlement businesses.
        {"SELECT OPSTATE FROM BALBSN WHERE BSNID = 9003", 1},
        {"SELECT BSNIDP FROM BALBSN WHERE BSNID = 9003", 1},
        {"SELECT BSNID FROM BALBSN WHERE PATID = 5003 \n  AND (BSNIDP IS NULL OR BSNIDP = 0) \n  AND OPSTATE = 20  ", 2},
        {prescriptionLines(inner("0", " A.PATID = 5003"), kNothing), 11},
        {prescriptionLines(inner("1", " A.PATID = 5003 AND A.BSNID IN (9003,9002,9001)"), kNothing), 3},
        {prescriptionLines(
             inner("0", " A.PATID = 5003 AND A.RPTM <= TO_DATE ('2026-03-04 23:59:59', 'YYYY-MM-DD HH24:MI:SS')"
                        " AND (A.BSNID IS NULL OR A.BSNID = 0) "),
             inner("1", " A.PATID = 5003 AND A.RPTM <= TO_DATE ('2026-03-04 23:59:59', 'YYYY-MM-DD HH24:MI:SS')"
                        " AND A.BSNID IN (9001,9005)")),
         5},
        {prescriptionLines(inner("0", " A.PATID = 5003 AND A.BEDCHGID <= 8001 AND (A.BSNID IS NULL OR A.BSNID = 0) "),
                           inner("1", " A.PATID = 5003 AND A.BEDCHGID <= 8001 AND A.BSNID IN (9001,9005)")),
         4},
        {prescriptionLines(inner("0", " A.PATID = 5003 AND (A.BSNID IS NULL OR A.BSNID = 0) "),
                           inner("1", " A.PATID = 5003 AND A.BSNID IN (9001,9005)")),
         7},

        // Action log.
        {"INSERT INTO ActionLog (ActTm,ActStf,ActCode,DepID,BedID,PatID,Dspt) \n"
         " VALUES (LOCALTIMESTAMP(0), 12, 'CHGINID', 0, 0, 3456, '住院号:1001改为1002')",
         1},

        // Identity corrections.
        {"SELECT INID FROM PATIENT WHERE INID = 2004", 0},
        {"UPDATE PATIENT SET INID = 2004 WHERE INID = 1004", 1},
        {"UPDATE PATNOW SET INID = 2004 WHERE INID = 1004", 1},
        {"UPDATE PATHIS SET INID = 2004 WHERE INID = 1004", 1},
        {"UPDATE DEPOSIT SET INID = 2004 WHERE INID = 1004", 2},
        {"SELECT PATID,BalClsId FROM PATNOW WHERE INID = 1010 ORDER BY PATID DESC", 2},
        {"SELECT PATID, PATNM FROM PATNOW WHERE INID = 1001 ORDER BY PATID DESC", 1},
        {"UPDATE PATNOW SET PATNM = '张卫' WHERE INID = 1001", 1},
        {"UPDATE PATIENT SET PATNM = '张卫' WHERE INID = 1001", 1},
        {"SELECT PATID FROM PATNOW WHERE INID = 1001 ORDER BY PATID DESC", 1},
        {"UPDATE PATNOW SET MzNo = 'MZ20269999' WHERE INID = 1001", 1},
        {"SELECT MzNo FROM PATIENT WHERE INID = 1001", 1},
        {"UPDATE PATIENT SET MzNo = 'MZ20269999' WHERE INID = 1001", 1},

        // Department changes.
        {"SELECT INID, STATE, DEPID FROM PATNOW WHERE PATID = 5005", 1},
        {"UPDATE PATNOW SET DEPID = 101, STATE = 10 WHERE PATID = 5005", 1},
        {"SELECT NAME FROM DEPT WHERE ID = 103", 1},
        {"SELECT INID, STATE, DEPID, STDEPT FROM PATNOW WHERE PATID = 5002", 1},
        {"UPDATE PATNOW SET STDEPT = 101 WHERE PATID = 5002", 1},

        // Patient data change.
        {"UPDATE PATIENT SET NatID=1,PlaID=4406,Addr='佛山市南海区桂城街道',ZipCode='528200',RelNm='王丽', RelID=1,"
         "RelAddr='佛山市南海区桂城街道',RelPhn='13800000001',RelZpCd='528200',CorpNm='南海纺织厂', "
         "CorpAddr='佛山市南海区狮山镇',CorpPhn='0757-86000001',CorpZpCd='528225',AddrBorn='广东南海'  WHERE INID = 1001",
         1},
        {"UPDATE PATIENT SET  PYCODE = 'ZS', CUSCODE = 'C1', SEXID = 2, MRGID = 1, PRFID = 11, CNYID = 156, "
         "IDNO = '440605196805120011', SICODE = 'NH1', BIRDATE = TO_DATE ('1968-05-12 08:00:00', 'YYYY-MM-DD HH24:MI:SS')"
         " WHERE INID = 1001",
         1},
        {"UPDATE PATNOW SET  PYCODE = 'ZS', CUSCODE = 'C1', SEXID = 2, MRGID = 1, PRFID = 11, CNYID = 156, "
         "IDNO = '440605196805120011', SICODE = 'NH1', BIRDATE = TO_DATE ('1968-05-12 08:00:00', 'YYYY-MM-DD HH24:MI:SS')"
         " WHERE INID = 1001",
         1},
        {"UPDATE PATNOW SET INDATE = TIMESTAMP '2026-03-06 09:00:00', INCON = 2, DOCID = 2, ISUSESLFPAY = 0, "
         "INDIAGN = '肺炎'   WHERE PATID = 5001",
         1},
        {"SELECT PATID,Inid,Inhtms,BalClsId,indate,inDiagn,sicode     from Patnow where inid='1004'     union     "
         "select a.PATID,a.Inid,a.Inhtms,b.BalClsId,a.indate,'没有诊断' inDiagn,b.sicode   From pathis a,patient b     "
         "where a.inid=b.inid and b.inid='1004'     Order by Patid desc",
         2},

        // Cancel admission.
        {"SELECT INID, INHTMS, INDATE,Balclsid,SiBsnSid,state FROM PATNOW WHERE PATID=5001 ", 1},
        {"SELECT TTLCOST, NRMCOST, TTLDPS FROM PATNOW WHERE PATID = 5001", 1},
        {"SELECT nextval('seq_neginid') FROM DUAL", 1},
        {" UPDATE PATIENT SET INID=-2 WHERE INID=1001 ", 1},
        {" UPDATE PATHIS SET INID=-2 WHERE INID=1001 ", 0},
        {" UPDATE PATNOW SET INID=-2 WHERE INID=1001 ", 1},
        {" UPDATE DEPOSIT SET INID=-2 WHERE INID=1001 ", 0},

        // SI registration.
        {"select a.inid,inhtms,Sicode,indate,inDiagn,a.balclsid,a.stfid,a.SiBsnSId,b.kind From patnow a "
         "LEFT JOIN adsidiskd b ON a.sidisid=b.id where a.patid=5002",
         1},
        {"Update patnow set SiBsnSId='88' where patid=5001", 1},

        // SI catalogues.
        {"select AKA060 from NhSiMed  where AKA060='XJ01CA04'", 1},
        {"select AKA090 from NhSiDs  where AKA090='250101001'", 1},
        {"select AKA100 from NhSiSc  where AKA100='110200001'", 1},
        {"Update NhSiMed Set AKA061='阿莫西林',AKA062='Amoxicillin',AKA063='11', AKA065='甲',AKA069='0',"
         "AKA070='胶囊剂',AKA074='0.25g',AAE035=TIMESTAMP '2026-03-01 00:00:00' where AKA060='XJ01CA04'",
         1},
        {"Update NhSiDs Set AKA091='血细胞分析',AKA063='04',AKA065='甲',AAE035=TIMESTAMP '2026-03-01 00:00:00' "
         "where AKA090='250101001'",
         1},
        {"Update NhSiSc Set AKA102='普通病房床位费',AKA063='01',AAE035=TIMESTAMP '2026-03-01 00:00:00' "
         "where AKA100='110200001'",
         1},
        {"UPdate SysParam set Value='2026-03-01' where Upper(modcode)='ADMISSION' and Upper(prmcode)='NHSIUDDATE'", 1},

        // Settlement class and SI disease changes.
        {"select inid,inhtms,ClsAmt,SiDisId,1 as flag from patnow where patid=4004 union all select inid,inhtms,"
         "0 as ClsAmt,0 as SiDisId,0 as flag from pathis where patid =4004 ",
         1},
        {"SELECT ID, NAME FROM BALCLS", 6},
        {"SELECT BALCLSID,Inhtms FROM PATIENT WHERE INID = 1004", 1},
        {"SELECT Id,Name FROM AdSiDiskd WHERE ID in(1,2)", 2},
        {"select a.inid,a.inhtms,a.Sicode,a.indate,a.inDiagn,a.balclsid,b.kind,a.stfid  From patnow a "
         "LEFT JOIN adsidiskd b ON a.sidisid=b.id where a.patid=5003",
         1},
        {"select kind from adsidiskd where id=3", 1},
        {"select SiBsnSid from patnow where patid=5001", 1},
        {"select a.inid,a.inhtms,a.balclsid,b.kind,(select min(kind) newkind from adsidiskd where id=2) newkind "
         "From patnow a left outer join adsidiskd b on a.sidisid=b.id where  a.patid=5003",
         1},
        {"UPDATE PATIENT SET BALCLSID = 12 WHERE INID = 1002", 1},
        {"UPDATE PATNOW SET BALCLSID = 12 WHERE PatId = 5002", 1},
        {"UPDATE PATNOW SET CLSAMT=2000.5 WHERE PATID=5003", 1},
        {"UPDATE PATNOW SET SIDISID=3 WHERE PATID=5003", 1},
        {"UPDATE PATNOW SET SICode = 'NH2026000102' WHERE PATID = 5002", 1},
        {"UPDATE PATIENT SET SICode = 'NH2026000102' WHERE INID = 1002", 1},
        {"UPDATE PATNOW SET SiBsnSId='123' WHERE PATID=5002", 1},

        // Patient SI information.
        {"SELECT PatId FROM PatNow WHERE Inid = 1010 ORDER BY PatId DESC", 2},
        {"SELECT PatId FROM PatHis WHERE Inid = 1008 ORDER BY PatId DESC", 1},
        {"SELECT A.INSTM,A.INSSTF,A.POSTSYS,A.SICORPID,A.PATID,A.WASDATE,       A.WASSTF,A.ISMZ,A.OPSOURCE,B.NAME LKSINM"
         "                  FROM CCPATSIINFO A, CCSICORP B                                 WHERE A.SICORPID = B.ID"
         "                                          AND A.PatId = 5003 AND ISMZ = 0                         ",
         2},
        {"SELECT * FROM CCSICORP ORDER BY ID", 3},
        {"SELECT * FROM ccPatSiInfo WHERE 1 = 0", 0},
    };
}

TEST(SchemaStatements, EveryStatementRunsOnTheDemoData) {
    TestDatabase db;
    PgSession session(db);
    for (const auto& s : statements()) {
        SCOPED_TRACE(s.sql);
        const std::string kind = firstWord(s.sql);
        std::string counted;
        if (kind == "SELECT")
            counted = "SELECT count(*) FROM (\n" + s.sql + "\n) q";
        else if (kind == "INSERT" || kind == "UPDATE" || kind == "DELETE")
            counted = "WITH t AS (\n" + s.sql + "\nRETURNING 1) SELECT count(*) FROM t";
        else
            counted = s.sql;
        session.run("BEGIN");
        try {
            std::string n = session.value(counted);
            if (s.rows >= 0) {
                EXPECT_EQ(n, std::to_string(s.rows));
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        session.run("ROLLBACK");
    }
}

// The queries published with a fixed field list: each listed field is a column
// of the query, of the kind and width the list declares (s<n> varchar(n),
// i integer, n numeric, t timestamp), and the query has no other column.
struct FieldList {
    std::string sql;
    std::vector<std::string> fields;
};

std::string describe(const PGresult* r, int i) {
    std::string name = PQfname(r, i);
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    switch (PQftype(r, i)) {
        case 23: return name + ":i";
        case 1700: return name + ":n";
        case 1114: return name + ":t";
        case 1043: return name + ":s" + std::to_string(PQfmod(r, i) - 4);
        default: return name + ":?" + std::to_string(PQftype(r, i));
    }
}

TEST(SchemaStatements, PublishedFieldListsMatchTheTables) {
    const std::vector<FieldList> lists = {
        {"SELECT  S.*,D.NUMCODE AS DEPNO,D.NAME AS DEPNM FROM STAFF S LEFT JOIN DEPT D ON S.DEPID = D.ID",
         {"ID:i", "NAME:s10", "NUMCODE:s10", "PYCODE:s10", "CUSCODE:s10", "DEPID:i", "STFKD:i", "PSW:s10", "SEXID:i",
          "BIRDATE:t", "BALKDID:i", "INDATE:t", "OUTDATE:t", "DEPNO:s10", "DEPNM:s20"}},
        {"SELECT AF.STFID,ACTCODE, AC.NAME FROM ACTSTF AF LEFT JOIN ACTIONS AC ON AF.ACTCODE = AC.CODE",
         {"STFID:i", "ACTCODE:s20", "NAME:s20"}},
        {"SELECT P.*, M.NAME AS MATKDNAME ,D.NAME AS DEPFROMNAME , DD.NAME AS DEPTONAME , S.NAME AS HDLSTFNAME ,"
         " SS.NAME AS BILLSTFNAME FROM MATTRANP P LEFT OUTER JOIN MATKIND M ON P.MATKDID = M.ID"
         " LEFT OUTER JOIN DEPT D ON P.DEPFROM = D.ID LEFT OUTER JOIN DEPT DD ON P.DEPTO = DD.ID"
         " LEFT OUTER JOIN STAFF S ON P.HDLSTF = S.ID LEFT OUTER JOIN STAFF SS ON P.BILLSTF = SS.ID",
         {"BILLID:i", "BILLDATE:t", "DEPFROM:i", "DEPTO:i", "MATKDID:i", "BILLKD:i", "BILLSTF:i", "HDLSTF:i",
          "STATE:i", "RELABILL:i", "MATKDNAME:s20", "DEPFROMNAME:s20", "DEPTONAME:s20", "HDLSTFNAME:s10",
          "BILLSTFNAME:s10"}},
        {"SELECT C.*,M.NUMCODE,M.CNAME NAME,M.SPEC FROM MATTRANC C LEFT OUTER JOIN MEDICINE M ON C.MATID = M.MEDID",
         {"BILLID:i", "SNO:i", "MATID:i", "QTY:n", "UNIT:s4", "PACKAGE:n", "PRICE:n", "BATCHPRICE:n", "BATCHNO:s10",
          "STATE:i", "RELABILL:i", "DSPT:s60", "NUMCODE:s10", "NAME:s60", "SPEC:s60"}},
        // The application header also carries RELBILL, which the published list leaves out.
        {"SELECT P.*, M.NAME AS MATKDNAME ,D.NAME AS DEPFROMNAME , DD.NAME AS DEPTONAME , S.NAME AS HDLSTFNAME ,"
         " SS.NAME AS BILLSTFNAME FROM MATAPLP P LEFT OUTER JOIN MATKIND M ON P.MATKDID = M.ID"
         " LEFT OUTER JOIN DEPT D ON P.DEPFROM = D.ID LEFT OUTER JOIN DEPT DD ON P.DEPTO = DD.ID"
         " LEFT OUTER JOIN STAFF S ON P.HDLSTF = S.ID LEFT OUTER JOIN STAFF SS ON P.BILLSTF = SS.ID",
         {"BILLID:i", "BILLDATE:t", "DEPFROM:i", "DEPTO:i", "MATKDID:i", "BILLKD:i", "BILLSTF:i", "HDLSTF:i",
          "STATE:i", "RELBILL:i", "MATKDNAME:s20", "DEPFROMNAME:s20", "DEPTONAME:s20", "HDLSTFNAME:s10",
          "BILLSTFNAME:s10"}},
        {"SELECT C.*,M.NUMCODE,M.CNAME NAME ,M.SPEC FROM MATAPLC C LEFT OUTER JOIN MEDICINE M ON C.MATID = M.MEDID",
         {"BILLID:i", "SNO:i", "MATID:i", "QTY:n", "UNIT:s4", "PACKAGE:n", "PRICE:n", "OUTID:i", "STATE:i",
          "DSPT:s60", "NUMCODE:s10", "NAME:s60", "SPEC:s60"}},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& list : lists) {
        SCOPED_TRACE(list.sql);
        auto r = session.run(list.sql + " LIMIT 0");
        std::vector<std::string> got;
        for (int i = 0; i < PQnfields(r.get()); ++i) got.push_back(describe(r.get(), i));
        std::vector<std::string> want = list.fields;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

}  // namespace
