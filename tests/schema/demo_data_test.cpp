// The demo data: its references point at existing rows, and it holds the cases
// the server tells apart (stay states, settlement classes, business chains...).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_session.h"
#include "support/test_database.h"

namespace {

using oriel::test::PgSession;
using oriel::test::TestDatabase;

struct Reference {
    std::string table, column, target;  // target: "table.column" or "(subquery).column"
    bool zeroIsNone;                    // 0 stands for "none" as well as null
};

const std::string kStays = "(SELECT patid AS id FROM patnow UNION ALL SELECT patid FROM pathis).id";

TEST(DemoData, EveryReferencePointsAtAnExistingRow) {
    const std::vector<Reference> references = {
        {"patnow", "inid", "patient.inid", false},      {"pathis", "inid", "patient.inid", false},
        {"deposit", "inid", "patient.inid", false},     {"deposit", "patid", kStays, false},
        {"patnow", "depid", "dept.id", false},          {"patnow", "stdept", "dept.id", false},
        {"patnow", "bedid", "bed.id", false},           {"patnow", "docid", "staff.id", false},
        {"patnow", "stfid", "staff.id", false},         {"patnow", "sidisid", "adsidiskd.id", false},
        {"patnow", "balclsid", "balcls.id", false},     {"patient", "balclsid", "balcls.id", false},
        {"pathis", "depid", "dept.id", false},          {"staff", "depid", "dept.id", false},
        {"actstf", "stfid", "staff.id", false},         {"actstf", "actcode", "actions.code", false},
        {"bed", "depid", "dept.id", false},             {"bed", "patid", "patnow.patid", true},
        {"bed", "stdepid", "dept.id", true},            {"bedfee", "bedid", "bed.id", false},
        {"bedfee", "feeid", "fees.id", false},          {"bedchg", "patid", kStays, false},
        {"bedchg", "bedid", "bed.id", false},           {"patcost", "patid", kStays, false},
        {"patcost", "feeid", "fees.id", false},         {"patcost", "feekd", "feekind.id", false},
        {"patcost", "bsnid", "balbsn.bsnid", true},     {"patcost", "rpid", "recipep.id", false},
        {"balbsn", "patid", kStays, false},             {"balbsn", "bsnidp", "balbsn.bsnid", true},
        {"balbsn", "gatstf", "staff.id", false},        {"recipep", "patid", kStays, false},
        {"recipep", "bsnid", "balbsn.bsnid", true},     {"recipep", "bedchgid", "bedchg.id", false},
        {"recipep", "doc", "staff.id", false},          {"recipep", "inpstf", "staff.id", false},
        {"recipep", "kind", "rpkd.id", false},          {"recipec", "id", "recipep.id", false},
        {"recipec", "feeid", "fees.id", false},         {"recipec", "feqid", "frequency.id", false},
        {"recipec", "usgid", "usage.id", false},        {"mattranp", "depfrom", "dept.id", false},
        {"mattranp", "depto", "dept.id", false},        {"mattranp", "matkdid", "matkind.id", false},
        {"mattranp", "relabill", "mataplp.billid", true}, {"mataplp", "relbill", "mattranp.billid", false},
        {"mattranc", "billid", "mattranp.billid", false}, {"mattranc", "matid", "medicine.medid", false},
        {"mataplc", "billid", "mataplp.billid", false}, {"mataplc", "matid", "medicine.medid", false},
        {"depstock", "depid", "dept.id", false},        {"depstock", "matid", "medicine.medid", false},
        {"messages", "sender", "staff.id", false},      {"messages", "todep", "dept.id", true},
        {"messages", "tostf", "staff.id", true},        {"ccpatsiinfo", "sicorpid", "ccsicorp.id", false},
        {"ccpatsiinfo", "patid", kStays, false},        {"clinpatvisit", "mzno", "clinpatient.mzno", false},
        {"clinpatientex", "mzno", "clinpatient.mzno", false}, {"clinpatlog", "mzno", "clinpatient.mzno", false},
        {"greenchn", "patid", "patnow.patid", false},   {"dept", "stdepid", "dept.id", false},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& r : references) {
        SCOPED_TRACE(r.table + "." + r.column + " -> " + r.target);
        const auto dot = r.target.rfind('.');
        const std::string from = r.target.substr(0, dot) + " t";
        const std::string key = "t" + r.target.substr(dot);
        const std::string value = "c." + r.column;
        EXPECT_EQ(session.value("SELECT count(*) FROM " + r.table + " c WHERE " + value + " IS NOT NULL" +
                                (r.zeroIsNone ? " AND " + value + " <> 0" : "") + " AND NOT EXISTS (SELECT 1 FROM " +
                                from + " WHERE " + key + " = " + value + ")"),
                  "0");
    }
}

TEST(DemoData, HoldsTheCasesTheServerTellsApart) {
    const std::vector<std::pair<std::string, std::string>> facts = {
        // Sequences continue after the demo rows; cancelled admissions count downwards.
        {"SELECT nextval('seq_neginid')", "-2"},
        {"SELECT nextval('seq_messages') = (SELECT max(id) + 1 FROM messages)", "t"},
        // Stay states.
        {"SELECT string_agg(patid::text, ',' ORDER BY patid) FROM patnow WHERE state = 10 AND inid > 0",
         "5001,5002,5006,5007,5011,5012"},
        {"SELECT string_agg(patid || '@' || depid, ',') FROM patnow WHERE state = 20", "5005@103"},
        {"SELECT string_agg(n.patid::text, ',' ORDER BY n.patid) FROM patnow n JOIN bed b"
         " ON b.id = n.bedid AND b.patid = n.patid AND b.depid = n.depid WHERE n.state = 30",
         "5003,5004,5010"},
        {"SELECT count(*) FROM patnow WHERE state = 30 AND bedid IS NULL", "0"},
        {"SELECT string_agg(patid::text, ',' ORDER BY patid) FROM patnow WHERE inid < 0", "5009"},
        // Settlement classes of the bureau, registered or not.
        {"SELECT string_agg(patid || ':' || COALESCE(sibsnsid, '-'), ',' ORDER BY patid) FROM patnow"
         " WHERE balclsid IN (12, 13)",
         "5001:SB0001,5003:SB0003,5004:SB0004,5007:-,5012:SB0012"},
        {"SELECT sicode FROM patnow WHERE patid = 5007", "0"},
        // Stays that can be cancelled: not in the ward, first stay, nothing owed or deposited.
        {"SELECT string_agg(patid::text, ',' ORDER BY patid) FROM patnow WHERE state = 10 AND inid > 0"
         " AND inhtms = 1 AND ttlcost = 0 AND nrmcost <= 0 AND ttldps = 0",
         "5001,5002,5007,5012"},
        // A readmitted patient, and one with earlier stays only.
        {"SELECT string_agg(patid::text, ',' ORDER BY patid) FROM (SELECT patid, inid FROM patnow UNION ALL"
         " SELECT patid, inid FROM pathis) s WHERE inid = 1004",
         "4004,5004"},
        {"SELECT count(*) FROM patnow WHERE inid = 1008", "0"},
        // A stay repeats the personal data of its patient.
        {"SELECT count(*) FROM patnow n JOIN patient p ON p.inid = n.inid WHERE (n.patnm, n.mzno, n.sicode,"
         " n.birdate, n.balclsid) IS DISTINCT FROM (p.patnm, p.mzno, p.sicode, p.birdate, p.balclsid)",
         "0"},
        // A business chain three long, and the open top-level businesses of 5003.
        {"WITH RECURSIVE c(id, p) AS (SELECT bsnid, bsnidp FROM balbsn WHERE bsnid = 9003 UNION ALL"
         " SELECT b.bsnid, b.bsnidp FROM balbsn b JOIN c ON b.bsnid = c.p) SELECT string_agg(id::text, ',') FROM c",
         "9003,9002,9001"},
        {"SELECT string_agg(bsnid::text, ',' ORDER BY bsnid) FROM balbsn WHERE patid = 5003"
         " AND COALESCE(bsnidp, 0) = 0 AND opstate = 20",
         "9001,9005"},
        // The parameter the catalogue download keeps.
        {"SELECT value FROM sysparam WHERE nls_upper(modcode) = 'ADMISSION' AND nls_upper(prmcode) = 'NHSIUDDATE'",
         "2026-01-05"},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& [sql, want] : facts) EXPECT_EQ(session.value(sql), want) << sql;
}

}  // namespace
