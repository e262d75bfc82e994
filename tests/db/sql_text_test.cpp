// Parameter markers, Oracle rewrites and connection strings: pure text.
#include <gtest/gtest.h>

#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/errors.h"
#include "platform/db/oracle_dialect.h"
#include "platform/db/query.h"
#include "platform/db/sql_markers.h"

namespace oriel::db {
namespace {

struct MarkerCase {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
};

TEST(SqlMarkers, MarkersBecomePlaceholdersInOrder) {
    const MarkerCase cases[] = {
        {"SELECT * FROM T WHERE ID=:ID", "SELECT * FROM T WHERE ID=$1", {"ID"}},
        {"WHERE A=:A AND B=:b_2,C=:c)", "WHERE A=$1 AND B=$2,C=$3)", {"A", "b_2", "c"}},
        {":A+:B*(:C);", "$1+$2*($3);", {"A", "B", "C"}},
        {"':X' || \":Y\" || `:Z` || :W", "':X' || \":Y\" || `:Z` || $1", {"W"}},
        {"'it''s :no' :yes", "'it''s :no' $1", {"yes"}},
        {"a::int, '::'", "a:int, '::'", {}},
        {"x := :v", "x := $1", {"v"}},
        {"time 10: 30", "time 10: 30", {}},
        {":A, :a, :A", "$1, $2, $3", {"A", "a", "A"}},
        {"x:A", "x $1", {"A"}},
        {":1 :病人", "$1 $2", {"1", "病人"}},
        {"'unterminated :x", "'unterminated :x", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        MarkedSql m = parseParameterMarkers(c.sql);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.names, c.names);
    }
}

TEST(SqlMarkers, QueryRederivesParametersKeepingValuesByName) {
    Connection conn;  // never opened: the parameter list needs no database
    Query q(conn, "qryTmp");
    q.sql().add("SELECT * FROM T WHERE A = :A");
    q.sql().add("  AND B = :B");
    ASSERT_EQ(q.params().size(), 2u);
    q.paramByName("a").setValue(5);  // letters compared without regard to case
    q.paramByName("B").setValue("x");

    q.setSql("SELECT :C, :b, :A FROM DUAL");
    ASSERT_EQ(q.params().size(), 3u);
    EXPECT_EQ(q.params()[0].name(), "C");
    EXPECT_TRUE(q.params()[0].isNull());
    EXPECT_EQ(q.params()[1].value(), Value("x"));
    EXPECT_EQ(q.params()[2].value(), Value(5));
    EXPECT_EQ(q.serverText(), "SELECT $1, $2, $3 FROM DUAL");

    // Clearing empties the list, so a text set afterwards starts all null.
    q.sql().clear();
    EXPECT_TRUE(q.params().empty());
    q.sql().add("SELECT :A FROM DUAL");
    ASSERT_EQ(q.params().size(), 1u);
    EXPECT_TRUE(q.params()[0].isNull());

    try {
        q.paramByName("NOPE");
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'NOPE' not found");
    }
}

const std::string kSysdate = "(date_trunc('second', statement_timestamp())::timestamp::oracle.date)";

struct DialectCase {
    std::string oracle;
    std::string postgres;
};

TEST(OracleDialect, RewritesOracleOnlyConstructs) {
    const DialectCase cases[] = {
        {"SELECT SYSDATE FROM DUAL", "SELECT " + kSysdate + " AS SYSDATE FROM DUAL"},
        {"select mzno,birdate,sysdate from t", "select mzno,birdate," + kSysdate + " AS SYSDATE from t"},
        {"SELECT NVL(D, SYSDATE), SYSDATE X, TO_CHAR(SYSDATE,'yyyy') FROM T",
         "SELECT NVL(D, " + kSysdate + "), " + kSysdate + " X, TO_CHAR(" + kSysdate + ",'yyyy') FROM T"},
        {"INSERT INTO L (A, B) VALUES (SYSDATE, 1)", "INSERT INTO L (A, B) VALUES (" + kSysdate + ", 1)"},
        {"select sysdate-1 from dual", "select " + kSysdate + "-1 from dual"},
        {"SELECT T.SYSDATE, 'SYSDATE', \"SYSDATE\" FROM T -- SYSDATE", "SELECT T.SYSDATE, 'SYSDATE', \"SYSDATE\" FROM T -- SYSDATE"},
        {"SELECT SEQ_MESSAGES.NEXTVAL FROM DUAL", "SELECT nextval('SEQ_MESSAGES') FROM DUAL"},
        {"VALUES (oriel.seq_x.currval, 1)", "VALUES (currval('oriel.seq_x'), 1)"},
        {"VALUES (1, '', 'a''b', E'', ' ')", "VALUES (1, NULL, 'a''b', E'', ' ')"},
        {"SELECT NAME || '' || '' , REPLACE(NAME, ' ', ''), NVL(NAME, '')", "SELECT NAME || '' || '' , REPLACE(NAME, ' ', ''), NVL(NAME, NULL)"},
        {"WHERE NLS_UPPER(NAME) = nls_lower ($1)", "WHERE upper(NAME) = lower ($1)"},
        {"SELECT A FROM X MINUS SELECT A FROM Y", "SELECT A FROM X EXCEPT SELECT A FROM Y"},
        // (+) outer joins
        {"SELECT * FROM patnow a,adsidiskd b where a.sidisid=b.id(+) and a.patid=$1",
         "SELECT * FROM patnow a LEFT JOIN adsidiskd b ON a.sidisid=b.id where a.patid=$1"},
        {"SELECT *\n  FROM  patnow  a ,\n adsidiskd b\n WHERE  b.id (+) = a.sidisid\n ORDER BY 1",
         "SELECT *\n  FROM patnow  a LEFT JOIN adsidiskd b ON b.id  = a.sidisid ORDER BY 1"},
        {"SELECT * FROM a x, b y WHERE x.k1 = y.k1(+) AND x.k2 = y.k2(+) AND y.kind(+) = 1",
         "SELECT * FROM a x LEFT JOIN b y ON x.k1 = y.k1 AND x.k2 = y.k2 AND y.kind = 1"},
        {"SELECT * FROM a, b, c WHERE b.id = c.bid(+) AND a.id = b.aid(+) AND a.z = 1",
         "SELECT * FROM a LEFT JOIN b ON a.id = b.aid LEFT JOIN c ON b.id = c.bid WHERE a.z = 1"},
        {"SELECT * FROM a, c, b WHERE a.id = c.aid AND a.id = b.aid(+)",
         "SELECT * FROM a CROSS JOIN c LEFT JOIN b ON a.id = b.aid WHERE a.id = c.aid"},
        {"SELECT * FROM a, b WHERE (a.id = b.id(+)) AND a.d BETWEEN 1 AND 2",
         "SELECT * FROM a LEFT JOIN b ON a.id = b.id WHERE a.d BETWEEN 1 AND 2"},
        {"SELECT * FROM (SELECT a.x FROM a, b WHERE a.id = b.id(+)) t",
         "SELECT * FROM (SELECT a.x FROM a LEFT JOIN b ON a.id = b.id) t"},
        // left as written: the server reports what it cannot run
        {"SELECT * FROM a, b WHERE a.id = b.id(+) OR a.x = 1", "SELECT * FROM a, b WHERE a.id = b.id(+) OR a.x = 1"},
        {"SELECT * FROM a, b WHERE a.id = id(+)", "SELECT * FROM a, b WHERE a.id = id(+)"},
        {"SELECT * FROM a, b WHERE a.id = b.id(+) AND b.x = a.x(+)", "SELECT * FROM a, b WHERE a.id = b.id(+) AND b.x = a.x(+)"},
        {"SELECT '(+)' FROM a", "SELECT '(+)' FROM a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oracle);
        EXPECT_EQ(translateOracleSql(c.oracle), c.postgres);
    }
}

TEST(ConnectionString, ItemsAndDataSources) {
    ConnectionString cs(" Provider=MSDAORA.1; Password=q;x ; User ID=oriel; Data Source=oriel9i; Persist Security Info=True ");
    EXPECT_EQ(cs.provider(), "MSDAORA.1");
    EXPECT_EQ(cs.password(), "q");
    EXPECT_EQ(cs.userId(), "oriel");
    EXPECT_EQ(cs.get("data source"), "oriel9i");
    EXPECT_EQ(ConnectionString("Password=\"a;b \"").password(), "a;b ");
    EXPECT_FALSE(cs.get("Initial Catalog"));

    DataSource service = parseDataSource("oriel9i");
    EXPECT_EQ(service.service, "oriel9i");
    DataSource hostPort = parseDataSource("db.local:5433/ward");
    EXPECT_EQ(hostPort.host, "db.local");
    EXPECT_EQ(hostPort.port, "5433");
    EXPECT_EQ(hostPort.database, "ward");
    EXPECT_EQ(parseDataSource("[::1]:5433/ward").host, "::1");
    EXPECT_EQ(parseDataSource("db.local/ward").port, "");

    EXPECT_TRUE(isSupportedProvider("MSDAORA.1"));
    EXPECT_TRUE(isSupportedProvider("OraOLEDB.Oracle"));
    EXPECT_FALSE(isSupportedProvider("SQLOLEDB"));
}

}  // namespace
}  // namespace oriel::db
