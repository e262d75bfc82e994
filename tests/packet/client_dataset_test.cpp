// Client dataset: walking, typed reads, and the change packet its edits
// produce, flat and nested.
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "packet/packet_print.h"

#include <gtest/gtest.h>

namespace oriel::packet {
namespace {

Field field(std::string name, FieldType type, int width = 0) {
    Field f;
    f.name = std::move(name);
    f.type = type;
    f.width = width;
    return f;
}

Row row(std::vector<Value> values) { return Row{RowState::Plain, std::move(values), {}, {}}; }

Packet staffPacket() {
    Packet p;
    p.fields = {field("ID", FieldType::Int32), field("NAME", FieldType::String, 10), field("QTY", FieldType::Double),
                field("BIRTH", FieldType::DateTime)};
    p.params = {{"LCID", "2052"}};
    for (int i = 1; i <= 4; ++i)
        p.rows.push_back(row({Value(i), Value("n" + std::to_string(i)), Value(i * 1.5), Value(OleDate{45000.0 + i})}));
    return p;
}

TEST(ClientDataSet, WalksHidingDeletedRecords) {
    ClientDataSet cds("cdsTmp");
    cds.load(staffPacket());
    EXPECT_EQ(cds.recordCount(), 4);
    EXPECT_TRUE(cds.bof());
    EXPECT_EQ(cds.fieldByName("id").asInteger(), 1);
    cds.next();
    cds.deleteRecord();  // lands on the next record
    EXPECT_EQ(cds.fieldByName("ID").asInteger(), 3);
    EXPECT_EQ(cds.recNo(), 2);
    EXPECT_EQ(cds.recordCount(), 3);
    std::vector<int> ids;
    for (cds.last(); !cds.bof(); cds.prior()) ids.push_back(cds.fieldByName("ID").asInteger());
    EXPECT_EQ(ids, (std::vector<int>{4, 3, 1}));
    cds.last();
    cds.next();
    EXPECT_TRUE(cds.eof());
    EXPECT_EQ(cds.fieldByName("ID").asInteger(), 4);  // eof stays on the last record
}

TEST(ClientDataSet, EditsProduceTheExpectedDelta) {
    ClientDataSet cds("cdsTmp");
    cds.load(staffPacket());
    // Row 2: two fields change, QTY to null.
    cds.next();
    cds.edit();
    cds.fieldByName("NAME").setValue("new");
    cds.fieldByName("QTY").clear();
    cds.post();
    // Row 1: edited back to what it was, so no change.
    cds.first();
    cds.edit();
    cds.fieldByName("NAME").setValue("tmp");
    cds.post();
    cds.edit();
    cds.fieldByName("NAME").setValue("n1");
    cds.post();
    // Row 4 deleted.
    cds.last();
    cds.deleteRecord();
    // An insert edited again stays one insert; the text "7" becomes an integer.
    cds.append();
    cds.fieldByName("ID").setValue("7");
    cds.fieldByName("NAME").setValue("added");
    cds.post();
    cds.edit();
    cds.fieldByName("QTY").setValue(2.25);
    cds.post();
    // An insert deleted again leaves no trace.
    cds.insert();
    cds.fieldByName("ID").setValue(8);
    cds.post();
    cds.deleteRecord();

    Packet expected;
    expected.fields = staffPacket().fields;
    expected.params = {{"LCID", "2052"}, {kDeltaParam, "1"}, {kChangeLogParam, "2 1 8 3 0 2 4 0 4"}};
    expected.rows = {
        Row{RowState::Original, {Value(2), Value("n2"), Value(3.0), Value(OleDate{45002})}, {}, {}},
        Row{RowState::Modified, {Value(), Value("new"), Value(), Value()}, {false, true, true, false}, {}},
        Row{RowState::Deleted, {Value(4), Value("n4"), Value(6.0), Value(OleDate{45004})}, {}, {}},
        Row{RowState::Inserted, {Value(7), Value("added"), Value(2.25), Value()}, {}, {}},
    };
    const Packet delta = cds.delta();
    EXPECT_EQ(delta, expected);
    EXPECT_EQ(cds.changeCount(), 3);

    // The delta travels and reads back as a change packet.
    ClientDataSet d("cdsTmp");
    d.loadBytes(toBytes(delta));
    ASSERT_TRUE(d.isChangePacket());
    EXPECT_EQ(d.updateStatus(), UpdateStatus::Unmodified);
    EXPECT_EQ(d.fieldByName("QTY").asFloat(), 3.0);
    d.next();
    EXPECT_EQ(d.updateStatus(), UpdateStatus::Modified);
    auto& id = d.fieldByName("ID");
    auto& qty = d.fieldByName("QTY");
    EXPECT_TRUE(id.isNull());  // unchanged reads as null
    EXPECT_FALSE(id.isChanged());
    EXPECT_EQ(id.oldValue(), Value(2));
    EXPECT_EQ(id.curValue(), Value(2));
    EXPECT_TRUE(qty.isNull());  // changed to null
    EXPECT_TRUE(qty.isChanged());
    EXPECT_EQ(qty.oldValue(), Value(3.0));
    EXPECT_TRUE(qty.curValue().isNull());
    EXPECT_EQ(d.fieldByName("NAME").newValue(), Value("new"));
    d.next();
    EXPECT_EQ(d.updateStatus(), UpdateStatus::Deleted);
    EXPECT_EQ(d.fieldByName("ID").asInteger(), 4);
    d.next();
    EXPECT_EQ(d.updateStatus(), UpdateStatus::Inserted);

    cds.mergeChangeLog();
    EXPECT_EQ(cds.changeCount(), 0);
    EXPECT_TRUE(cds.delta().rows.empty());
    const Packet now = cds.data();
    ASSERT_EQ(now.rows.size(), 4u);
    EXPECT_EQ(now.rows[1].values[1], Value("new"));
    EXPECT_EQ(now.rows[2].values[0], Value(3));
    EXPECT_EQ(now.rows[3].values[0], Value(7));
}

Packet billPacket() {
    Packet p;
    Field body = field("qryBody", FieldType::Nested);
    body.fields = {field("BILLID", FieldType::Int32), field("SNO", FieldType::Int32), field("QTY", FieldType::Double)};
    p.fields = {field("BILLID", FieldType::Int32), field("STATE", FieldType::Int32), body};
    for (int bill = 1; bill <= 2; ++bill) {
        Row master = row({Value(bill), Value(0), Value()});
        master.details = {{row({Value(bill), Value(1), Value(5.0)}), row({Value(bill), Value(2), Value(3.0)})}};
        p.rows.push_back(master);
    }
    return p;
}

TEST(ClientDataSet, NestedChangesTravelInsideTheirMasterRow) {
    ClientDataSet cds("cdsTemp");
    cds.load(billPacket());
    ClientDataSet& body = cds.fieldByName("qryBody").nestedDataSet();
    // Bill 1: line 2 changes, and so does the bill's state.
    EXPECT_EQ(body.recordCount(), 2);
    body.next();
    body.edit();
    body.fieldByName("QTY").setValue(4);
    body.post();
    EXPECT_EQ(cds.rowState(), RowState::DetailUpdates);
    cds.edit();
    cds.fieldByName("STATE").setValue(10);
    cds.post();
    // Bill 2: the nested dataset follows the master; then the whole bill goes.
    cds.next();
    body.first();
    EXPECT_EQ(body.fieldByName("BILLID").asInteger(), 2);
    cds.deleteRecord();
    // A new bill with one line.
    cds.append();
    cds.fieldByName("BILLID").setValue(3);
    cds.fieldByName("STATE").setValue(0);
    cds.post();
    EXPECT_EQ(body.recordCount(), 0);
    body.append();
    body.fieldByName("BILLID").setValue(3);
    body.fieldByName("SNO").setValue(1);
    body.post();

    const Packet delta = decodeXml(encodeXml(cds.delta()));
    ASSERT_EQ(delta.rows.size(), 4u);
    const Row& original = delta.rows[0];  // the nested changes travel with the old values
    EXPECT_EQ(original.state, RowState::Original);
    ASSERT_EQ(original.details[0].size(), 2u);
    EXPECT_EQ(original.details[0][0].state, RowState::Original);
    EXPECT_EQ(original.details[0][1], (Row{RowState::Modified, {Value(), Value(), Value(4.0)}, {false, false, true}, {}}));
    EXPECT_EQ(delta.rows[1], (Row{RowState::Modified, {Value(), Value(10), Value()}, {false, true, false}, {}}));
    const Row& gone = delta.rows[2];
    EXPECT_EQ(gone.state, RowState::Deleted);
    ASSERT_EQ(gone.details[0].size(), 2u);
    EXPECT_EQ(gone.details[0][1].state, RowState::Deleted);
    EXPECT_EQ(gone.details[0][1].values[1], Value(2));
    const Row& added = delta.rows[3];
    EXPECT_EQ(added.state, RowState::Inserted);
    ASSERT_EQ(added.details[0].size(), 1u);
    EXPECT_EQ(added.details[0][0].state, RowState::Inserted);
    EXPECT_EQ(*delta.param(kChangeLogParam), "2 1 8 3 0 2 4 0 4");

    // Walking a loaded change packet: the lines are seen from both records of
    // the modified header.
    ClientDataSet d("cdsTemp");
    d.load(delta);
    ClientDataSet& lines = d.fieldByName("qryBody").nestedDataSet();
    EXPECT_EQ(d.rowState(), RowState::Original);
    lines.first();
    lines.next();
    EXPECT_EQ(lines.updateStatus(), UpdateStatus::Modified);
    EXPECT_EQ(lines.fieldByName("QTY").asFloat(), 4.0);
    EXPECT_EQ(lines.fieldByName("SNO").oldValue(), Value(2));
    d.next();
    EXPECT_EQ(d.updateStatus(), UpdateStatus::Modified);
    EXPECT_EQ(d.fieldByName("STATE").asInteger(), 10);
    EXPECT_EQ(lines.recordCount(), 2);
}

TEST(ClientDataSet, MisuseIsRefusedWithThePlatformMessages) {
    ClientDataSet cds("cdsTmp");
    Packet p = staffPacket();
    p.fields[1].required = true;
    cds.load(p);
    ClientDataSet delta("cdsTemp");
    delta.load(Packet{p.fields, {{kDeltaParam, "1"}}, {}});
    const auto message = [](auto&& action) -> std::string {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { cds.fieldByName("NOPE"); }), "cdsTmp: Field 'NOPE' not found");
    EXPECT_EQ(cds.findField("NOPE"), nullptr);
    EXPECT_EQ(message([&] { cds.fieldByName("ID").setValue(1); }), "cdsTmp: Dataset not in edit or insert mode");
    EXPECT_EQ(message([&] {
                  cds.edit();
                  cds.fieldByName("ID").setValue("abc");
              }),
              "'abc' is not a valid integer value");
    cds.cancel();
    EXPECT_EQ(message([&] {
                  cds.insert();
                  cds.fieldByName("ID").setValue(9);
                  cds.post();
              }),
              "Field 'NAME' must have a value");
    cds.cancel();
    EXPECT_EQ(message([&] { delta.edit(); }), "cdsTemp: a change packet cannot modify its records");
    cds.edit();
    cds.fieldByName("NAME").setValue("x12");
    cds.post();
    EXPECT_EQ(message([&] { cds.fieldByName("NAME").asInteger(); }), "'x12' is not a valid integer value");
    EXPECT_EQ(message([&] { cds.fieldByName("QTY").nestedDataSet(); }), "cdsTmp: Field 'QTY' is not a nested dataset");
}

}  // namespace
}  // namespace oriel::packet
