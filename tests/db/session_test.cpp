// The database session against a real copy of the demo database.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/automation/oledate.h"
#include "platform/automation/variant.h"
#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "platform/db/query.h"
#include "database_suite.h"

namespace oriel::db {
namespace {

class Session : public DatabaseSuite {
protected:
    std::string count(const std::string& table) { return db_->scalar("SELECT count(*) FROM " + table); }

    Query q{conn, "qryTmp"};
};

TEST_F(Session, ConnectsAndSetsUpTheOracleSession) {
    EXPECT_TRUE(conn.connected());
    q.setSql("SELECT current_setting('search_path') AS PATH, current_setting('DateStyle') AS DS, "
             "current_setting('client_encoding') AS ENC, DUMMY FROM DUAL");
    q.open();
    EXPECT_EQ(q.fieldByName("path").asString(), "public,oracle,pg_catalog");
    EXPECT_EQ(q.fieldByName("DS").asString().substr(0, 3), "ISO");
    EXPECT_EQ(q.fieldByName("ENC").asString(), "UTF8");
    EXPECT_EQ(q.fieldByName("DUMMY").asString(), "X");
}

TEST_F(Session, ConnectsThroughAServiceName) {
    if (!std::getenv("PGSERVICEFILE")) GTEST_SKIP() << "PGSERVICEFILE not set (scripts/devdb env)";
    Connection viaService(" Provider=MSDAORA.1; Password=qx; User ID=oriel; Data Source=oriel9i; Persist Security Info=True ");
    viaService.open();
    EXPECT_TRUE(viaService.connected());
}

TEST_F(Session, ConnectFailuresCarryTheReason) {
    const std::string port = oriel::test::clusterPort();
    struct Case {
        std::string connectionString;
        std::string expected;
    };
    const Case cases[] = {
        {"Provider=MSDAORA.1;Password=wrong;User ID=oriel;Data Source=" + db_->dataSource(),
         "password authentication failed for user \"oriel\""},
        {"Provider=MSDAORA.1;Password=qx;User ID=oriel;Data Source=nohost.invalid:" + port + "/x", "nohost.invalid"},
        {"Provider=MSDAORA.1;Password=qx;User ID=oriel;Data Source=no_such_service",
         "definition of service \"no_such_service\" not found"},
        {"Provider=MSDAORA.1;Password=qx;User ID=oriel;Data Source=127.0.0.1:" + port + "/no_such_db",
         "database \"no_such_db\" does not exist"},
        {"Provider=SQLOLEDB;Password=qx;User ID=oriel;Data Source=" + db_->dataSource(),
         "Provider cannot be found. It may not be properly installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connectionString);
        Connection bad(c.connectionString);
        std::string message = errorOf([&] { bad.open(); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_FALSE(bad.connected());
    }
}

TEST_F(Session, ValuesAreBoundTypedAndReadBack) {
    conn.executeDirect("CREATE TABLE bind_t (id integer, name varchar(20), amount numeric(12,2), "
                       "ratio float8, d timestamp, note varchar(40), flag numeric(9))");
    q.setSql("INSERT INTO bind_t VALUES (:ID, :NAME, :AMOUNT, :RATIO, :D, :NOTE, :FLAG)");
    const OleDate leapDay = OleDateFromParts(2024, 2, 29, 13, 45, 7);
    q.paramByName("ID").setValue(1);
    q.paramByName("NAME").setValue("张三丰");
    q.paramByName("AMOUNT").setValue(12.5);
    q.paramByName("RATIO").setValue(0.1);
    q.paramByName("D").setValue(leapDay);
    q.paramByName("NOTE").setValue("");  // Oracle stores '' as NULL
    q.paramByName("FLAG").setValue("7"); // text converted by the server from the column's type
    EXPECT_EQ(q.execSql(), 1);
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM bind_t WHERE note IS NULL AND flag = 7"), "1");

    q.setSql("SELECT * FROM bind_t WHERE ID = :ID");  // ID keeps its value
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    Field& id = q.fieldByName("ID");
    Field& name = q.fieldByName("name");
    Field& amount = q.fieldByName("AMOUNT");
    Field& d = q.fieldByName("D");
    EXPECT_EQ(id.dataType(), ftInteger);
    EXPECT_EQ(name.dataType(), ftString);
    EXPECT_EQ(name.size(), 20);
    EXPECT_EQ(name.asString(), "张三丰");
    EXPECT_EQ(amount.dataType(), ftFMTBcd);
    EXPECT_EQ(amount.precision(), 12);
    EXPECT_EQ(amount.scale(), 2);
    EXPECT_EQ(amount.asString(), "12.5");
    EXPECT_EQ(amount.asValue(), Value(Decimal{"12.50"}));
    EXPECT_EQ(q.fieldByName("RATIO").asFloat(), 0.1);
    EXPECT_EQ(d.dataType(), ftDateTime);
    EXPECT_EQ(d.asDateTime(), leapDay);
    EXPECT_EQ(d.asString(), "2024-02-29 13:45:07");
    EXPECT_TRUE(q.fieldByName("NOTE").isNull());
    EXPECT_EQ(q.fieldByName("NOTE").asString(), "");
    EXPECT_EQ(d.asVariant().type(), VT_DATE);
    EXPECT_TRUE(q.fieldByName("NOTE").asVariant().isNull());
    EXPECT_EQ(q.fieldByName("FLAG").dataType(), ftInteger);  // numeric(9) reads as Oracle NUMBER(9)

    // The floats option delivers decimals as doubles.
    Query floats(conn, "qryFloats");
    floats.floats = true;
    floats.setSql("SELECT AMOUNT FROM bind_t");
    floats.open();
    EXPECT_EQ(floats.fieldByName("AMOUNT").dataType(), ftFloat);
    EXPECT_EQ(floats.fieldByName("AMOUNT").asValue(), Value(12.5));
}

TEST_F(Session, ServerInfersTypesTheWayOracleConverts) {
    conn.executeDirect("CREATE TABLE infer_t (id integer, code varchar(10)); INSERT INTO infer_t VALUES (12, '5')");
    struct Case {
        const char* sql;
        Value value;
        int rows;
    };
    const Case cases[] = {
        {"SELECT * FROM infer_t WHERE id = :P", Value("12"), 1},         // text against an integer column
        {"SELECT * FROM infer_t WHERE code = :P", Value(5), 1},          // integer against a text column
        {"SELECT * FROM infer_t WHERE (:P IS NULL OR id = :P)", Value(), 1},  // untyped null
        {"SELECT * FROM infer_t WHERE (:P IS NULL OR id = :P)", Value(13), 0},
        {"SELECT * FROM infer_t WHERE id = :P OR code = :P", Value(12), 1},  // a repeated name binds both
        {"SELECT * FROM infer_t WHERE DECODE(:P, '', 'none', 'some') = 'none'", Value(), 1},  // polymorphic
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        q.sql().clear();
        q.sql().add(c.sql);
        q.paramByName("P").setValue(c.value);
        q.open();
        EXPECT_EQ(q.recordCount(), c.rows);
    }

    // A declared type decides how a null is typed.
    q.sql().clear();
    q.sql().add("SELECT :D AS D FROM DUAL");
    q.params()[0].setDataType(ftDateTime);
    q.open();
    EXPECT_EQ(q.fieldByName("D").dataType(), ftDateTime);
    EXPECT_TRUE(q.fieldByName("D").isNull());
}

TEST_F(Session, CursorWalksZeroOneAndManyRows) {
    q.setSql("SELECT g AS N FROM generate_series(1, :COUNT) g ORDER BY g");
    for (int n : {0, 1, 3}) {
        SCOPED_TRACE(n);
        q.paramByName("COUNT").setValue(n);
        q.open();
        EXPECT_EQ(q.recordCount(), n);
        EXPECT_EQ(q.isEmpty(), n == 0);
        EXPECT_TRUE(q.bof());
        EXPECT_EQ(q.eof(), n == 0);
        std::vector<int> forward, backward;
        for (q.first(); !q.eof(); q.next()) forward.push_back(q.fieldByName("N").asInteger());
        EXPECT_EQ(q.recNo(), n);  // stays on the last row
        for (q.last(); !q.bof(); q.prior()) backward.push_back(q.fieldByName("N").asInteger());
        std::vector<int> expected;
        for (int i = 1; i <= n; ++i) expected.push_back(i);
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(backward, std::vector<int>(expected.rbegin(), expected.rend()));
        if (n == 0) {
            EXPECT_TRUE(q.fieldByName("N").isNull());
        }
    }
}

TEST_F(Session, FieldNamesAndLookups) {
    q.setSql("SELECT 1 AS patid, 2 AS \"MixedCase\", 'x' AS lksinm");
    q.open();
    EXPECT_EQ(q.field(0).name(), "PATID");
    EXPECT_EQ(q.field(1).name(), "MixedCase");
    EXPECT_EQ(q.findField("LkSiNm"), &q.field(2));
    EXPECT_EQ(q.findField("NOPE"), nullptr);
    EXPECT_EQ(errorOf([&] { q.fieldByName("NOPE"); }), "qryTmp: Field 'NOPE' not found");
    EXPECT_THROW(q.fieldByName("LKSINM").asInteger(), ConvertError);

    // As on the platform, the statement has run when open() finds no rows.
    q.setSql("CREATE TABLE created_by_open (id integer)");
    EXPECT_EQ(errorOf([&] { q.open(); }), "qryTmp: CommandText does not return a result set");
    EXPECT_EQ(count("created_by_open"), "0");
}

TEST_F(Session, OracleDialectRunsOnTheServer) {
    conn.executeDirect("CREATE TABLE pn (id integer, sid integer, name varchar(10));"
                       "CREATE TABLE sd (id integer, name varchar(10));"
                       "INSERT INTO pn VALUES (1, 10, 'a'), (2, 99, 'b'); INSERT INTO sd VALUES (10, 'ten');"
                       "CREATE SEQUENCE test_seq");
    // (+) keeps the rows of pn without a match in sd
    q.setSql("SELECT a.id, b.name FROM pn a, sd b WHERE a.sid = b.id(+) AND a.id > :MINID ORDER BY a.id");
    q.paramByName("MINID").setValue(0);
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldByName("NAME").asString(), "ten");
    q.next();
    EXPECT_TRUE(q.fieldByName("NAME").isNull());

    q.setSql("SELECT NVL(MAX(NAME), 'x') V, REPLACE('a b', ' ', '') R, 'c' || '' C FROM pn WHERE 1 = 0");
    q.open();
    EXPECT_EQ(q.fieldByName("V").asString(), "x");
    EXPECT_EQ(q.fieldByName("R").asString(), "ab");
    EXPECT_EQ(q.fieldByName("C").asString(), "c");

    q.setSql("INSERT INTO pn (id, sid, name) VALUES (TEST_SEQ.NEXTVAL, 0, '')");
    q.execSql();
    q.execSql();
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM pn WHERE name IS NULL"), "2");
    q.setSql("SELECT TEST_SEQ.CURRVAL AS C FROM DUAL");
    q.open();
    EXPECT_EQ(q.fieldByName("C").asInteger(), 2);

    q.setSql("SELECT SYSDATE AS NOW, SYSDATE - 1 AS YESTERDAY, TO_CHAR(SYSDATE, 'yyyy') AS Y, "
             "EXTRACT(YEAR FROM SYSDATE) AS EY, SYSDATE - TO_DATE('2000-01-01', 'YYYY-MM-DD') AS DAYS FROM DUAL");
    q.open();
    const OleDate now = q.fieldByName("NOW").asDateTime();
    EXPECT_LT(std::fabs(now.days - OleDateNow().days) * 86400, 5);
    EXPECT_EQ(OleDateToParts(now).millisecond, 0);  // whole seconds
    EXPECT_DOUBLE_EQ(q.fieldByName("YESTERDAY").asDateTime().days, now.days - 1);
    const int year = OleDateToParts(now).year;
    EXPECT_EQ(q.fieldByName("Y").asInteger(), year);
    EXPECT_EQ(q.fieldByName("EY").asInteger(), year);
    EXPECT_NEAR(q.fieldByName("DAYS").asFloat(), now.days - OleDateFromParts(2000, 1, 1).days, 1e-6);
}

TEST_F(Session, StatementsCommitByThemselvesOutsideATransaction) {
    conn.executeDirect("CREATE TABLE auto_t (id integer PRIMARY KEY)");
    q.setSql("INSERT INTO auto_t VALUES (:ID)");
    q.paramByName("ID").setValue(1);
    q.execSql();
    EXPECT_EQ(count("auto_t"), "1");  // seen from another session at once
    EXPECT_EQ(errorOf([&] { q.execSql(); }), "duplicate key value violates unique constraint \"auto_t_pkey\"");
    EXPECT_FALSE(conn.inTransaction());
}

TEST_F(Session, AFailingStatementUndoesOnlyItselfInsideATransaction) {
    conn.executeDirect("CREATE TABLE tx_t (id integer PRIMARY KEY)");
    q.setSql("INSERT INTO tx_t VALUES (:ID)");
    conn.beginTrans();
    EXPECT_TRUE(conn.inTransaction());
    q.paramByName("ID").setValue(1);
    q.execSql();
    EXPECT_EQ(errorOf([&] { q.execSql(); }), "duplicate key value violates unique constraint \"tx_t_pkey\"");
    EXPECT_NE(errorOf([&] {
                  Query bad(conn, "qryBad");
                  bad.setSql("SELECT no_such_column FROM tx_t");
                  bad.open();
              }),
              "(no error)");
    EXPECT_TRUE(conn.inTransaction());
    q.paramByName("ID").setValue(2);
    q.execSql();
    EXPECT_EQ(count("tx_t"), "0");  // nothing visible before commit
    conn.commitTrans();
    EXPECT_FALSE(conn.inTransaction());
    EXPECT_EQ(db_->scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM tx_t"), "1,2");

    conn.beginTrans();
    q.paramByName("ID").setValue(3);
    q.execSql();
    conn.rollbackTrans();
    EXPECT_EQ(count("tx_t"), "2");

    // A transaction without statements costs nothing and commits fine.
    conn.beginTrans();
    conn.commitTrans();
}

// A batch goes in one round trip: all of its statements take effect, or, when
// one fails, none does and the transaction goes on as it was before it.
TEST_F(Session, BatchesApplyWholeOrNotAtAll) {
    conn.executeDirect("CREATE TABLE batch_t (id integer PRIMARY KEY, name varchar(10))");
    Query ins(conn, "qryIns"), upd(conn, "qryUpd");
    ins.setSql("INSERT INTO batch_t VALUES (:ID, :NAME)");
    upd.setSql("UPDATE batch_t SET name = :NAME WHERE id >= :ID");
    const auto insert = [&](int id, const char* name) {
        ins.paramByName("ID").setValue(id);
        ins.paramByName("NAME").setValue(Value(name));
        return ins.batchStatement();
    };
    const auto update = [&](int from, const char* name) {
        upd.paramByName("ID").setValue(from);
        upd.paramByName("NAME").setValue(Value(name));
        return upd.batchStatement();
    };
    std::vector<std::int64_t> counts{99};
    EXPECT_EQ(errorOf([&] { conn.runBatch({insert(1, "a")}, counts); }), "Connection is not in a transaction");

    conn.beginTrans();
    ASSERT_TRUE(conn.runBatch({insert(1, "a"), insert(2, "b"), insert(3, "c"), update(2, "x")}, counts));
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 1, 1, 2}));
    // The same texts again, prepared once for the session: a duplicate key
    // in the middle undoes the whole batch, nothing else.
    EXPECT_FALSE(conn.runBatch({insert(4, "d"), insert(2, "dup"), insert(5, "e")}, counts));
    EXPECT_TRUE(counts.empty());
    EXPECT_TRUE(conn.inTransaction());
    ASSERT_TRUE(conn.runBatch({insert(6, "f"), update(6, "y")}, counts));
    conn.undoBatch();  // counts the caller does not accept
    q.setSql("INSERT INTO batch_t VALUES (7, 'g')");
    q.execSql();  // the transaction goes on
    conn.commitTrans();
    EXPECT_EQ(db_->scalar("SELECT string_agg(id || name, ',' ORDER BY id) FROM batch_t"), "1a,2x,3x,7g");

    // A batch as a transaction's first work begins it; a rollback takes it.
    conn.beginTrans();
    ASSERT_TRUE(conn.runBatch({insert(8, "h")}, counts));
    conn.rollbackTrans();
    EXPECT_EQ(count("batch_t"), "4");
}

TEST_F(Session, TransactionMisuseIsReported) {
    EXPECT_EQ(errorOf([&] { conn.commitTrans(); }), "Connection is not in a transaction");
    EXPECT_EQ(errorOf([&] { conn.rollbackTrans(); }), "Connection is not in a transaction");
    conn.beginTrans();
    EXPECT_EQ(errorOf([&] { conn.beginTrans(); }), "Connection is already in a transaction");
    conn.rollbackTrans();
}

TEST_F(Session, ReconnectsAfterTheServerEndedTheSession) {
    conn.executeDirect("CREATE TABLE lost_t (id integer)");
    auto terminate = [&] {
        const int pid = conn.backendPid();
        ASSERT_GT(pid, 0);
        // Waits until the backend is gone.
        db_->exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)");
    };

    terminate();
    EXPECT_FALSE(conn.connected());
    q.setSql("SELECT 1 AS ONE FROM DUAL");
    q.open();  // a statement outside a transaction connects again
    EXPECT_TRUE(conn.connected());

    // Inside a transaction the loss is reported and the transaction must be ended.
    conn.beginTrans();
    q.setSql("INSERT INTO lost_t VALUES (1)");
    q.execSql();
    terminate();
    EXPECT_EQ(errorOf([&] { q.execSql(); }), "terminating connection due to administrator command");
    EXPECT_TRUE(conn.inTransaction());
    EXPECT_EQ(errorOf([&] { conn.commitTrans(); }), "terminating connection due to administrator command");
    EXPECT_FALSE(conn.inTransaction());
    q.execSql();
    EXPECT_EQ(count("lost_t"), "1");  // the lost transaction's row is gone, the new one is there
}

TEST_F(Session, WithoutKeepConnectionTheSessionClosesWhenIdle) {
    conn.setKeepConnection(false);
    EXPECT_FALSE(conn.connected());
    q.setSql("SELECT 1 AS ONE FROM DUAL");
    q.open();
    EXPECT_TRUE(conn.connected());  // kept while a dataset is open
    q.close();
    EXPECT_FALSE(conn.connected());
    conn.beginTrans();
    q.open();
    q.close();
    EXPECT_TRUE(conn.connected());  // and while a transaction runs
    conn.commitTrans();
    EXPECT_FALSE(conn.connected());
}

}  // namespace
}  // namespace oriel::db
