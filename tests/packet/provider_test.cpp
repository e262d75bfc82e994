// Provider against a real database: packets from queries (flat, persistent
// fields, master-detail) and change packets applied to the table.
#include "platform/packet/provider.h"

#include "packet/packet_print.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/packet/codec.h"
#include "platform/packet/sql_names.h"
#include "platform/packet/value_coerce.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace oriel::packet {
namespace {

Field def(std::string name, FieldType type, int width = 0) {
    Field f;
    f.name = std::move(name);
    f.type = type;
    f.width = width;
    return f;
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.exec(R"(
            CREATE TABLE pkt_item (id integer PRIMARY KEY, name varchar(20) UNIQUE, qty numeric(10,2),
                                   note varchar(40), stamp timestamp, secret varchar(10));
            INSERT INTO pkt_item VALUES (1, 'one', 1.50, NULL, '2024-02-29 13:05:09', 's1'),
                                        (2, 'two', 2.00, '备注', NULL, 's2'),
                                        (3, 'three', NULL, NULL, NULL, 's3');
            CREATE TABLE pkt_line (id integer REFERENCES pkt_item, sno integer, qty float8, PRIMARY KEY (id, sno));
            INSERT INTO pkt_line VALUES (1, 1, 5), (1, 2, 3), (3, 1, 7);
        )");
        conn.open();
        qry.setSql("SELECT * FROM pkt_item ORDER BY id");
        dsp.setDataSet(&qry);
    }

    // Loads the provider's packet into a client dataset positioned on `id`.
    void loadAt(ClientDataSet& cds, int id) {
        cds.load(dsp.getRecords());
        for (cds.first(); !cds.eof() && cds.fieldByName("ID").asInteger() != id;) cds.next();
    }

    std::string item(int id) {
        return db.scalar("SELECT concat_ws('|', id, name, coalesce(qty::text, ''), coalesce(note, '-'), "
                         "coalesce(secret, '')) FROM pkt_item WHERE id = " + std::to_string(id));
    }

    test::TestDatabase db;
    db::Connection conn{db.connectionString()};
    db::Query qry{conn, "qryItem"};
    Provider dsp{"dspItem"};
};

TEST_F(ProviderTest, PacketCarriesEveryRowWithMetadata) {
    const Packet p = decodeXml(encodeXml(dsp.getRecords()));
    ASSERT_EQ(p.fields.size(), 6u);
    EXPECT_EQ(p.fields[0].name, "ID");
    EXPECT_EQ(p.fields[0].type, FieldType::Int32);
    EXPECT_EQ(p.fields[1].type, FieldType::String);
    EXPECT_EQ(p.fields[1].width, 60);  // varchar(20): UTF-8 bytes of 20 characters
    EXPECT_EQ(p.fields[2].type, FieldType::Fixed);
    EXPECT_EQ(p.fields[2].decimals, 2);
    EXPECT_EQ(p.fields[4].type, FieldType::DateTime);
    EXPECT_EQ(p.fields[0].providerFlags, pfInUpdate | pfInWhere);
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows[0].values[2], Value(Decimal{"1.50"}));
    EXPECT_EQ(p.rows[1].values[3], Value("备注"));
    EXPECT_TRUE(p.rows[2].values[2].isNull());

    // Persistent fields: exactly these, in this order, with their flags.
    Field name = def("NAME", FieldType::String, 10);
    Field qty = def("QTY", FieldType::Double);
    qty.providerFlags = 0;
    dsp.setPersistentFields({name, def("ID", FieldType::Int32), qty});
    const Packet persistent = dsp.getRecords();
    ASSERT_EQ(persistent.fields.size(), 3u);
    EXPECT_EQ(persistent.fields[2].providerFlags, 0);
    EXPECT_EQ(persistent.rows[0].values, (std::vector<Value>{Value("one"), Value(1), Value(1.5)}));

    dsp.setPersistentFields({def("NOPE", FieldType::Int32)});
    EXPECT_THROW(
        try { dsp.getRecords(); } catch (const DataSetError& e) {
            EXPECT_STREQ(e.what(), "qryItem: Field 'NOPE' not found");
            throw;
        },
        DataSetError);
    Provider none("dspTmp");
    EXPECT_THROW(
        try { none.getRecords(); } catch (const DataSetError& e) {
            EXPECT_STREQ(e.what(), "dspTmp: Missing DataSet property");
            throw;
        },
        DataSetError);
}

// The XML written straight from the dataset is the XML of the packet, text
// and errors alike, for every column type (decimals also as doubles),
// persistent fields of every packet type and fields that convert, string
// widths raised to long values, a row limit, values that cannot be written
// and values that cannot be read.
TEST_F(ProviderTest, XmlStraightFromTheDatasetIsThePacketsXml) {
    db.exec(R"(
        CREATE TABLE pkt_kinds (s smallint, i integer, b bigint, f float8, n numeric, n9 numeric(9,0), t text,
                                v varchar(8), ok boolean, d date, tm time, ts timestamp, raw bytea, u uuid,
                                c char(3), m numeric(12,4));
        INSERT INTO pkt_kinds VALUES
            (-32768, 2147483647, -9223372036854775808, 0.1, -12.50, 123456789, 'a <b> & "c"' || chr(9) || chr(10),
             '病人', true, '2024-02-29', '13:05:09.25', '1899-12-30 00:00:00', '\x00ff', gen_random_uuid(), '系统',
             12.5),
            (NULL, NULL, NULL, 'Infinity', 1e-20, NULL, '', NULL, false, NULL, NULL, '2024-01-01 23:59:59.999',
             NULL, NULL, NULL, -0.0001),
            (7, -1, 3, -1e300, 0, 0, rpad('x', 3000, '管理员'), '系统管理员欧阳', NULL, '1752-09-14', '00:00:00', NULL,
             '\x', NULL, 'ab', NULL);
    )");
    db::Query kinds(conn, "qryKinds");
    Provider p("dspKinds");
    p.setDataSet(&kinds);
    const auto outcome = [](const std::function<std::string()>& make) {
        try {
            return make();
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    const auto same = [&](const std::string& sql, std::vector<Field> persistent, int maxRows) {
        kinds.close();
        kinds.setSql(sql);
        p.setPersistentFields(std::move(persistent));
        const std::string expected = outcome([&] { return encodeXml(p.getRecords(maxRows)); });
        kinds.close();
        EXPECT_EQ(outcome([&] { return p.getRecordsXml(maxRows); }), expected) << sql;
        return expected;
    };
    const std::string all = "SELECT * FROM pkt_kinds ORDER BY i";
    const std::string xml = same(all, {}, -1);
    EXPECT_NE(xml.find("<ROW S=\"-32768\""), std::string::npos) << xml;
    const std::string longest = db.scalar("SELECT max(octet_length(t)) FROM pkt_kinds");
    ASSERT_GT(std::stoi(longest), 4000);
    EXPECT_NE(xml.find("<FIELD attrname=\"T\" fieldtype=\"string\" WIDTH=\"" + longest + "\""), std::string::npos);
    EXPECT_NE(xml.find("<FIELD attrname=\"V\" fieldtype=\"string\" WIDTH=\"24\""), std::string::npos);
    same(all, {}, 2);
    same("SELECT * FROM pkt_kinds WHERE false", {}, -1);
    kinds.floats = true;  // decimals as doubles, as qryTmp reads them
    same(all, {}, -1);
    // Every packet type as a persistent field over a column it can hold.
    same(all, {def("F", FieldType::Money), def("D", FieldType::Date), def("TM", FieldType::Time),
               def("TS", FieldType::DateTime), def("OK", FieldType::Boolean), def("RAW", FieldType::Binary),
               def("RAW", FieldType::Graphic), def("T", FieldType::Memo), def("V", FieldType::WideString, 8),
               def("C", FieldType::String, 3), def("M", FieldType::Fixed, 12), def("S", FieldType::Int16),
               def("B", FieldType::Int64)},
         -1);
    kinds.floats = false;
    // Persistent fields that convert: numbers as text, text as numbers.
    same(all, {def("I", FieldType::String, 20), def("N9", FieldType::Int32), def("F", FieldType::String, 30),
               def("S", FieldType::Double), def("B", FieldType::Int64), def("N", FieldType::Fixed, 30)},
         -1);
    // Values that cannot be read (an integer beyond 16 bits) and cannot be
    // written (an infinite fixed value, a duplicate field) fail alike.
    Field fixed = def("F", FieldType::Fixed, 40);
    fixed.decimals = 2;
    for (const auto& wrong : std::vector<std::vector<Field>>{
             {def("V", FieldType::String, 8), def("I", FieldType::Int16)},
             {fixed},
             {def("I", FieldType::Int32), def("i", FieldType::Int32)},
         }) {
        const std::string error = same(all, wrong, -1);
        EXPECT_EQ(error.rfind("error: ", 0), 0u) << error;
    }
    // Both kinds of failure in one packet: the reading one wins.
    EXPECT_EQ(same("SELECT t, CAST('NaN' AS numeric) AS x, 70000 AS big FROM pkt_kinds ORDER BY i",
                   {def("X", FieldType::Fixed, 10), def("BIG", FieldType::Int16)}, -1),
              "error: Value 70000 is out of range for field 'BIG'");
    EXPECT_EQ(same("SELECT CAST('NaN' AS numeric) AS x FROM pkt_kinds", {}, -1),
              "error: field 'X' holds the decimal 'NaN', not a decimal number");
}

TEST_F(ProviderTest, AppliesExactlyTheChangedRowsAndReportsARepeatAsNotFound) {
    dsp.setFieldFlags("SECRET", pfInWhere);  // used to find the row, never written
    ClientDataSet cds("cdsTmp");
    loadAt(cds, 1);
    cds.edit();
    cds.fieldByName("NAME").setValue("uno");
    cds.fieldByName("NOTE").setValue("it's \"quoted\"; DROP TABLE pkt_item");
    cds.fieldByName("SECRET").setValue("hacked");
    cds.post();
    cds.append();
    cds.fieldByName("ID").setValue(4);
    cds.fieldByName("NAME").setValue("four");
    cds.fieldByName("NOTE").setValue("");  // stored as NULL
    cds.post();
    cds.first();
    cds.next();
    cds.deleteRecord();  // item 2
    Packet delta = decodeXml(encodeXml(cds.delta()));
    // A client that widens the flags still does not get SECRET written.
    delta.fields[5].providerFlags = pfInUpdate | pfInWhere;

    const ApplyResult first = dsp.applyUpdates(delta, 0);
    EXPECT_EQ(first.errorCount, 0);
    EXPECT_TRUE(first.errors.rows.empty());
    EXPECT_EQ(item(1), "1|uno|1.50|it's \"quoted\"; DROP TABLE pkt_item|s1");
    EXPECT_EQ(item(2), "");
    EXPECT_EQ(item(3), "3|three||-|s3");
    EXPECT_EQ(item(4), "4|four||-|");
    EXPECT_FALSE(conn.inTransaction());

    // The same changes again: each fails and nothing changes.
    const ApplyResult second = dsp.applyUpdates(delta, -1);
    EXPECT_EQ(second.errorCount, 3);
    ASSERT_EQ(second.errors.rows.size(), 4u);  // the modification comes back as its pair
    EXPECT_EQ(second.errors.fields.back().name, "ERROR_MESSAGE");
    const auto message = [&](std::size_t row) { return valueAsString(second.errors.rows[row].values.back()); };
    EXPECT_EQ(message(0), "Record not found or changed by another user");
    EXPECT_NE(message(2).find("duplicate key"), std::string::npos) << message(2);
    EXPECT_EQ(message(3), "Record not found or changed by another user");
    EXPECT_EQ(item(1), "1|uno|1.50|it's \"quoted\"; DROP TABLE pkt_item|s1");
    EXPECT_EQ(item(4), "4|four||-|");
}

TEST_F(ProviderTest, MaximumErrorCountDecidesWhatRemains) {
    struct Case {
        int maxErrors;
        bool callerTransaction;
        std::string first, third;  // NOTE of items 1 and 3 afterwards
    };
    const Case cases[] = {
        {0, false, "-", "-"},    // the first error stops the apply and nothing remains
        {1, false, "n1", "n3"},  // within the maximum: the rest is committed
        {-1, false, "n1", "n3"},
        {0, true, "n1", "-"},  // stopped, but the caller's transaction is the caller's to end
    };
    for (const auto& c : cases) {
        db.exec("UPDATE pkt_item SET note = NULL; INSERT INTO pkt_item (id, name) VALUES (2, 'two') ON CONFLICT DO NOTHING");
        // Three changes; the second one's row is gone by the time they arrive.
        ClientDataSet cds("cdsTmp");
        cds.load(dsp.getRecords());
        for (int id = 1; id <= 3; ++id, cds.next()) {
            cds.edit();
            cds.fieldByName("NOTE").setValue("n" + std::to_string(id));
            cds.post();
        }
        db.exec("DELETE FROM pkt_item WHERE id = 2");
        if (c.callerTransaction) conn.beginTrans();
        const ApplyResult r = dsp.applyUpdates(cds.delta(), c.maxErrors);
        EXPECT_EQ(r.errorCount, 1) << c.maxErrors;
        EXPECT_EQ(r.errors.rows.size(), 2u);  // the failed modification's pair
        if (c.callerTransaction) {
            EXPECT_TRUE(conn.inTransaction());
            conn.commitTrans();
        }
        EXPECT_EQ(db.scalar("SELECT coalesce(note, '-') FROM pkt_item WHERE id = 1"), c.first) << c.maxErrors;
        EXPECT_EQ(db.scalar("SELECT coalesce(note, '-') FROM pkt_item WHERE id = 3"), c.third) << c.maxErrors;
    }
}

TEST_F(ProviderTest, UpdateEventsSeeEachChangeAndSteerErrors) {
    dsp.setFieldFlags("ID", pfInUpdate | pfInWhere | pfInKey);
    ClientDataSet cds("cdsTmp");
    loadAt(cds, 1);
    cds.edit();
    cds.fieldByName("NAME").setValue("taken");
    cds.post();
    cds.next();
    cds.edit();
    cds.fieldByName("QTY").setValue(9);
    cds.post();
    const Packet delta = cds.delta();
    // Meanwhile another user takes the name and edits item 2: the rename
    // breaks the unique key, item 2 is no longer found by its old values.
    db.exec("UPDATE pkt_item SET name = 'taken' WHERE id = 3; UPDATE pkt_item SET note = 'x' WHERE id = 2");

    std::vector<std::string> seen;
    dsp.events.beforeUpdateRecord = [&](const std::string& table, ClientDataSet& d, UpdateKind kind, bool&) {
        EXPECT_EQ(kind, UpdateKind::Modify);
        seen.push_back(table + ":" + std::to_string(valueAsInteger(d.fieldByName("ID").curValue())));
    };
    int after = 0;
    dsp.events.afterUpdateRecord = [&](const std::string&, ClientDataSet&, UpdateKind) { ++after; };
    struct Case {
        ErrorResponse response;
        int errors, applied;
        std::string name1, qty2;
    };
    const Case cases[] = {
        {ErrorResponse::Skip, 2, 0, "one", "2.00"},
        {ErrorResponse::Abort, 1, 0, "one", "2.00"},  // stops at once, rolls back
        {ErrorResponse::Ignore, 0, 0, "one", "2.00"},
        {ErrorResponse::Correct, 0, 2, "fixed", "9.00"},  // the handler renames item 1 and merges item 2
        {ErrorResponse::Merge, 1, 1, "one", "9.00"},      // found by key: item 2 goes, the rename fails again
    };
    for (const auto& c : cases) {
        seen.clear();
        after = 0;
        dsp.events.onUpdateError = [&](const std::exception&, ClientDataSet& d, UpdateKind) {
            if (c.response != ErrorResponse::Correct) return c.response;
            if (d.fieldByName("ID").curValue() != Value(1)) return ErrorResponse::Merge;
            d.fieldByName("NAME").setNewValue("fixed");
            return ErrorResponse::Correct;
        };
        const int response = static_cast<int>(c.response);
        const ApplyResult r = dsp.applyUpdates(delta, -1);
        EXPECT_EQ(r.errorCount, c.errors) << response;
        EXPECT_EQ(after, c.applied) << response;
        EXPECT_EQ(db.scalar("SELECT name FROM pkt_item WHERE id = 1"), c.name1) << response;
        EXPECT_EQ(db.scalar("SELECT qty FROM pkt_item WHERE id = 2"), c.qty2) << response;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "pkt_item:1");
        db.exec("UPDATE pkt_item SET name = 'one' WHERE id = 1; UPDATE pkt_item SET qty = 2 WHERE id = 2");
    }

    // A handler that throws ends the whole apply; nothing of it remains.
    dsp.events.onUpdateError = [](const std::exception& e, ClientDataSet&, UpdateKind) -> ErrorResponse {
        throw std::runtime_error(e.what());
    };
    db.exec("UPDATE pkt_item SET note = '备注' WHERE id = 2");
    Packet reversed = delta;  // item 2 first (it succeeds), then item 1 (it fails)
    std::rotate(reversed.rows.begin(), reversed.rows.begin() + 2, reversed.rows.end());
    reversed.params.clear();
    EXPECT_THROW(dsp.applyUpdates(reversed, -1), std::runtime_error);
    EXPECT_EQ(db.scalar("SELECT qty FROM pkt_item WHERE id = 2"), "2.00");
    EXPECT_FALSE(conn.inTransaction());
}

TEST_F(ProviderTest, AChangeMatchingSeveralRowsChangesNone) {
    db.exec("CREATE TABLE pkt_twin (code varchar(4), qty integer); INSERT INTO pkt_twin VALUES ('a', 1), ('a', 1)");
    db::Query twins(conn, "qryTwin");
    twins.setSql("SELECT code, qty FROM pkt_twin");
    Provider p("dspTwin");
    p.setDataSet(&twins);
    ClientDataSet cds("cdsTmp");
    cds.load(p.getRecords());
    cds.edit();
    cds.fieldByName("QTY").setValue(5);
    cds.post();
    cds.last();
    cds.deleteRecord();
    const ApplyResult r = p.applyUpdates(cds.delta(), -1);
    EXPECT_EQ(r.errorCount, 2);
    EXPECT_EQ(valueAsString(r.errors.rows[0].values.back()), "Update affected more than 1 record.");
    EXPECT_EQ(db.scalar("SELECT string_agg(code || qty, ',') FROM pkt_twin"), "a1,a1");
}

// Rows whose old values differ in their nulls need statements of different
// texts (IS NULL or a bound value); 64 shapes, more than the apply keeps a
// statement each for, must each find their own row, and then each miss it.
TEST_F(ProviderTest, RowsOfManyStatementShapesEachFindTheirOwnRow) {
    db.exec(R"(
        CREATE TABLE pkt_shape (id integer PRIMARY KEY, a varchar(4), b varchar(4), c varchar(4), d varchar(4),
                                e varchar(4), f varchar(4), n integer);
        INSERT INTO pkt_shape
        SELECT i, CASE WHEN i & 1 > 0 THEN 'a' END, CASE WHEN i & 2 > 0 THEN 'b' END, CASE WHEN i & 4 > 0 THEN 'c' END,
               CASE WHEN i & 8 > 0 THEN 'd' END, CASE WHEN i & 16 > 0 THEN 'e' END, CASE WHEN i & 32 > 0 THEN 'f' END, 0
        FROM generate_series(0, 63) AS i;
    )");
    db::Query shapes(conn, "qryShape");
    shapes.setSql("SELECT * FROM pkt_shape ORDER BY id");
    Provider p("dspShape");
    p.setDataSet(&shapes);
    ClientDataSet cds("cdsTmp");
    cds.load(p.getRecords());
    for (cds.first(); !cds.eof(); cds.next()) {
        cds.edit();
        cds.fieldByName("N").setValue(cds.fieldByName("ID").asInteger() * 10 + 1);
        cds.post();
    }
    const Packet delta = cds.delta();
    shapes.close();

    EXPECT_EQ(p.applyUpdates(delta, 0).errorCount, 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pkt_shape WHERE n = id * 10 + 1"), "64");

    const ApplyResult again = p.applyUpdates(delta, -1);
    EXPECT_EQ(again.errorCount, 64);
    ASSERT_EQ(again.errors.rows.size(), 128u);
    for (std::size_t r = 0; r < again.errors.rows.size(); r += 2)
        EXPECT_EQ(valueAsString(again.errors.rows[r].values.back()), "Record not found or changed by another user")
            << "row " << r;
}

TEST_F(ProviderTest, MasterDetailPacketsNestAndApplyTheirDetailRows) {
    db::Query lines(conn, "qryLine");
    lines.setSql("SELECT * FROM pkt_line WHERE id = :ID ORDER BY sno");
    dsp.addDetail(lines);
    const Packet packet = dsp.getRecords();
    ASSERT_EQ(packet.fields.back().name, "qryLine");
    ASSERT_EQ(packet.fields.back().type, FieldType::Nested);
    ASSERT_EQ(packet.rows.size(), 3u);
    EXPECT_EQ(packet.rows[0].details[0].size(), 2u);
    EXPECT_EQ(packet.rows[1].details[0].size(), 0u);
    EXPECT_EQ(packet.rows[2].details[0][0].values[2], Value(7.0));

    ClientDataSet cds("cdsTmp");
    cds.loadXml(encodeXml(packet));
    ClientDataSet& body = cds.fieldByName("qryLine").nestedDataSet();
    body.first();
    body.edit();
    body.fieldByName("QTY").setValue(6);  // item 1, line 1, and item 1 itself
    body.post();
    cds.edit();
    cds.fieldByName("NAME").setValue("uno");
    cds.post();
    cds.next();
    body.append();  // item 2 gets a line
    body.fieldByName("ID").setValue(2);
    body.fieldByName("SNO").setValue(1);
    body.fieldByName("QTY").setValue(1);
    body.post();
    cds.next();
    cds.deleteRecord();  // item 3 and its line: the line must go first
    cds.append();        // a new item with a line: the item must come first
    cds.fieldByName("ID").setValue(5);
    cds.fieldByName("NAME").setValue("five");
    cds.post();
    body.append();
    body.fieldByName("ID").setValue(5);
    body.fieldByName("SNO").setValue(1);
    body.post();

    std::vector<std::string> tables;
    dsp.events.beforeUpdateRecord = [&](const std::string& table, ClientDataSet& d, UpdateKind, bool&) {
        tables.push_back(table + (d.findField("SNO") ? "/line" : "/item"));
    };
    const ApplyResult r = dsp.applyUpdates(decodeXml(encodeXml(cds.delta())), 0);
    EXPECT_EQ(r.errorCount, 0) << (r.errors.rows.empty() ? "" : encodeXml(r.errors));
    EXPECT_EQ(db.scalar("SELECT string_agg(id || ':' || sno || '=' || coalesce(qty::text, '-'), ',' ORDER BY id, sno) "
                        "FROM pkt_line"),
              "1:1=6,1:2=3,2:1=1,5:1=-");
    EXPECT_EQ(item(3), "");
    EXPECT_EQ(item(5), "5|five||-|");
    EXPECT_EQ(item(1), "1|uno|1.50|-|s1");
    EXPECT_EQ(tables, (std::vector<std::string>{"pkt_item/item", "pkt_line/line", "pkt_line/line", "pkt_line/line",
                                                 "pkt_item/item", "pkt_item/item", "pkt_line/line"}));
}

TEST(ProviderSqlNames, TablesAndColumnsAreCheckedAndQuoted) {
    const std::pair<const char*, std::optional<std::string>> tables[] = {
        {"SELECT * FROM PATIENT WHERE PATID = :PATID", "PATIENT"},
        {"select p.* from oriel.patnow p, dept d", "oriel.patnow"},
        {"SELECT DEPFROM, (SELECT NAME FROM DEPT WHERE ID = 1) X FROM MATTRANP P", "MATTRANP"},
        {"SELECT 'from x' AS A -- FROM y\n FROM /* FROM z */ \"Mixed\"", "\"Mixed\""},
        {"SELECT * FROM (SELECT 1 FROM DUAL) S", std::nullopt},
        {"SELECT 1", std::nullopt},
    };
    for (const auto& [sql, table] : tables) EXPECT_EQ(firstTableAfterFrom(sql), table) << sql;

    EXPECT_EQ(tableIdentifier("oriel.\"We\"\"ird\""), "oriel.\"We\"\"ird\"");
    for (const char* bad : {"PATIENT; DROP TABLE X", "a b", "", "x.", "\"open"})
        EXPECT_THROW(tableIdentifier(bad), PacketError) << bad;
    EXPECT_EQ(columnIdentifier("PATID"), "\"patid\"");
    EXPECT_EQ(columnIdentifier("MixedCase"), "\"MixedCase\"");
    EXPECT_EQ(columnIdentifier("A\"B"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace oriel::packet
