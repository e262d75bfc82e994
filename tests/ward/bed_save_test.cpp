// BedSave on server objects over a copy of the demo database: a client reads
// the beds (with a looked-up department name) and the bed fees, edits them in
// client datasets and sends the two change packets.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "tests/datasetupdate/server_calls.h"
#include "tests/ward/concurrent_calls.h"

namespace oriel::test {
namespace {

constexpr const char* kReadBeds =
    "SELECT B.*, D.NAME AS DEPNM FROM BED B LEFT JOIN DEPT D ON B.DEPID = D.ID ORDER BY B.ID";
constexpr const char* kReadFees = "SELECT * FROM BEDFEE ORDER BY BEDID, FEEID";

// Moves to the row whose integer field has the value.
void at(packet::ClientDataSet& cds, const char* field, int value) {
    for (cds.first(); !cds.eof(); cds.next())
        if (cds.fieldByName(field).asInteger() == value) return;
    throw std::runtime_error("no such row");
}

void set(packet::ClientDataSet& cds, std::initializer_list<std::pair<const char*, Value>> values) {
    cds.edit();
    for (const auto& [name, value] : values) cds.fieldByName(name).setValue(value);
    cds.post();
}

HRESULT bedSave(IPublicServer* server, const Variant& beds, const Variant& fees, std::string& error) {
    BSTR slot = Bstr(error).detach();
    HRESULT hr = server->BedSave(beds, fees, &slot);
    error = Bstr::attach(slot).toUtf8();
    return hr;
}

class BedSave : public ServerTest {
protected:
    packet::ClientDataSet beds, fees;

    void SetUp() override {
        db.exec("CREATE TABLE bed_read AS SELECT * FROM bed; CREATE TABLE bedfee_read AS SELECT * FROM bedfee");
    }
    // Back to the demo rows, read again by the client.
    void restart() {
        db.exec("DELETE FROM bed; INSERT INTO bed SELECT * FROM bed_read; "
                "DELETE FROM bedfee; INSERT INTO bedfee SELECT * FROM bedfee_read");
        beds.close();
        fees.close();
        beds.load(read(kReadBeds));
        fees.load(read(kReadFees));
    }
    HRESULT save(const Variant& bedChanges, const Variant& feeChanges, std::string& error) {
        return bedSave(server.p, bedChanges, feeChanges, error);
    }
    HRESULT saveBoth(std::string& error) { return save(packetVariant(beds.delta()), packetVariant(fees.delta()), error); }

    // Every bed and bed fee, to compare whole states.
    std::string everything() const {
        return db.scalar("SELECT string_agg(b::text, ';' ORDER BY id) FROM bed b") + " / " +
               db.scalar("SELECT string_agg(f::text, ';' ORDER BY bedid, feeid) FROM bedfee f");
    }
    // "ID|DEPID|PATID|NUMCODE|ROOM|BEDSTE|INCHGDOC", "-" for null; "" when gone.
    std::string bed(int id) const {
        return db.scalar("SELECT concat_ws('|', id, depid, coalesce(patid::text, '-'), numcode, room, bedste, "
                         "coalesce(inchgdoc::text, '-')) FROM bed WHERE id = " + std::to_string(id));
    }
    std::string bedFees(int bed) const {
        return db.scalar("SELECT string_agg(feeid || '=' || price::float8 || '/' || coalesce(spcprc::float8::text, '-'), "
                         "' ' ORDER BY feeid) FROM bedfee WHERE bedid = " + std::to_string(bed));
    }
};

TEST_F(BedSave, BothPacketsAreSavedTogether) {
    restart();
    at(beds, "ID", 12);
    set(beds, {{"ROOM", Value("303")}, {"INCHGDOC", Value(4)}});
    at(beds, "ID", 13);
    beds.deleteRecord();
    beds.append();
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, Value>>{
             {"ID", Value(15)}, {"DEPID", Value(101)}, {"NUMCODE", Value("05")}, {"PYCODE", Value("05")},
             {"BEDKD", Value(1)}, {"BEDSTE", Value(0)}, {"ROOM", Value("303")}, {"BEDGRPNM", Value("B组")}})
        beds.fieldByName(name).setValue(value);
    beds.post();
    // The new bed's fee comes in the same save, after the bed.
    locate(fees, "BEDID", 12, "FEEID", 501);
    set(fees, {{"PRICE", Value(30.0)}});
    locate(fees, "BEDID", 13, "FEEID", 501);
    fees.deleteRecord();
    fees.append();
    fees.fieldByName("BEDID").setValue(Value(15));
    fees.fieldByName("FEEID").setValue(Value(501));
    fees.fieldByName("PRICE").setValue(Value(25.0));
    fees.post();

    std::string error = "as passed";
    ASSERT_EQ(saveBoth(error), S_OK) << lastError();
    EXPECT_EQ(error, "as passed");
    EXPECT_EQ(bed(12), "12|101|0|02|303|0|4");  // a null integer the client read binds 0
    EXPECT_EQ(bed(13), "");
    EXPECT_EQ(bed(15), "15|101|0|05|303|0|0");
    EXPECT_EQ(bedFees(12), "501=30/25 502=5/0");
    EXPECT_EQ(bedFees(13), "");
    EXPECT_EQ(bedFees(15), "501=25/0");  // a null double binds 0
}

TEST_F(BedSave, ABedIsUpdatedThroughTheIdItHadWhenRead) {
    restart();
    at(beds, "ID", 12);
    set(beds, {{"ID", Value(16)}, {"ROOM", Value("305")}});
    std::string error = "as passed";
    ASSERT_EQ(save(packetVariant(beds.delta()), Variant::Null(), error), S_OK) << lastError();
    EXPECT_EQ(error, "as passed");
    EXPECT_EQ(bed(12), "");
    EXPECT_EQ(bed(16), "16|101|0|02|305|0|0");
}

TEST_F(BedSave, EitherPacketMayBeNull) {
    restart();
    at(beds, "ID", 12);
    set(beds, {{"ROOM", Value("303")}});
    locate(fees, "BEDID", 12, "FEEID", 502);
    set(fees, {{"PRICE", Value(6.0)}});
    const std::string before = everything();
    std::string error = "as passed";
    ASSERT_EQ(save(Variant::Null(), Variant::Null(), error), S_OK) << lastError();
    EXPECT_EQ(error, "as passed");
    EXPECT_EQ(everything(), before);

    ASSERT_EQ(save(Variant::Null(), packetVariant(fees.delta()), error), S_OK) << lastError();
    EXPECT_EQ(error, "as passed");
    EXPECT_EQ(bedFees(12), "501=25/25 502=6/0");
    EXPECT_EQ(bed(12), "12|101|-|02|301|0|-");
}

TEST_F(BedSave, AFailureSavesNothing) {
    struct Case {
        const char* what;
        std::function<Variant()> beds;
        std::function<Variant()> fees;
        std::string error;
    };
    auto roomOf12 = [&] {
        at(beds, "ID", 12);
        set(beds, {{"ROOM", Value("303")}});
        return packetVariant(beds.delta());
    };
    const Case cases[] = {
        {"a bed fee refused after the bed changes", roomOf12,
         [&] {
             fees.append();
             fees.fieldByName("BEDID").setValue(Value(11));
             fees.fieldByName("FEEID").setValue(Value(501));
             fees.post();
             return packetVariant(fees.delta());
         },
         "duplicate key value violates unique constraint \"bedfee_pkey\"."},
        {"a bed statement's name that the packet lacks",
         [&] {
             packet::ClientDataSet some;
             some.load(read("SELECT ID, ROOM FROM BED WHERE ID = 12"));
             set(some, {{"ROOM", Value("303")}});
             return packetVariant(some.delta());
         },
         [] { return Variant::Null(); }, "Sql语句中的参数未赋值，而且根据参数值名字不能在Delta中找到同名字段."},
        {"a packet that is none", roomOf12, [] { return Variant(Bytes{'n', 'o', 'n', 'e'}); },
         "packet is not well-formed XML: No document element found at offset 3."},
    };
    for (const auto& c : cases) {
        restart();
        const std::string before = everything();
        const Variant bedChanges = c.beds(), feeChanges = c.fees();
        std::string error = "as passed";
        ASSERT_EQ(save(bedChanges, feeChanges, error), S_OK) << c.what << ": " << lastError();
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(everything(), before) << c.what;
        EXPECT_EQ(OpenTransactions(db), "0") << c.what;
    }
}

// Someone else changes or deletes a row after the client read it; the save
// of the client's edits is refused whole, naming the row, and the other
// change stays.
TEST_F(BedSave, RowsChangedSinceTheClientReadThemAreRefused) {
    struct Case {
        const char* what;
        const char* meanwhile;
        std::function<void()> edit;
        std::string error;
        std::string after;  // bed 12 and its fees after a save that went through
    };
    const Case cases[] = {
        {"a patient bedded meanwhile", "UPDATE bed SET patid = 5001, bedste = 1 WHERE id = 12",
         [&] {
             at(beds, "ID", 12);
             set(beds, {{"ROOM", Value("303")}});
         },
         "床位12（床号02）已被他人修改，请重新读取后再保存！.", ""},
        {"a bed deleted meanwhile", "DELETE FROM bed WHERE id = 12",
         [&] {
             at(beds, "ID", 12);
             set(beds, {{"ROOM", Value("303")}});
         },
         "床位12（床号02）已被他人删除，请重新读取后再保存！.", ""},
        {"deleting a bed changed meanwhile", "UPDATE bed SET inchgnur = 3 WHERE id = 13",
         [&] {
             at(beds, "ID", 13);
             beds.deleteRecord();
         },
         "床位13（床号03）已被他人修改，请重新读取后再保存！.", ""},
        {"a bed fee changed meanwhile, after valid bed changes",
         "UPDATE bedfee SET price = 28 WHERE bedid = 12 AND feeid = 501",
         [&] {
             at(beds, "ID", 14);
             set(beds, {{"ROOM", Value("306")}});
             locate(fees, "BEDID", 12, "FEEID", 501);
             set(fees, {{"SPCPRC", Value(20.0)}});
         },
         "床位12的床位费项目501已被他人修改，请重新读取后再保存！.", ""},
        {"a bed fee deleted twice", "DELETE FROM bedfee WHERE bedid = 12 AND feeid = 502",
         [&] {
             locate(fees, "BEDID", 12, "FEEID", 502);
             fees.deleteRecord();
         },
         "床位12的床位费项目502已被他人删除，请重新读取后再保存！.", ""},
        // Only the rows the packets change count, and only their columns.
        {"other rows changed meanwhile",
         "UPDATE bed SET room = '309' WHERE id = 13; UPDATE bedfee SET price = 6 WHERE bedid = 12 AND feeid = 502",
         [&] {
             at(beds, "ID", 12);
             set(beds, {{"ROOM", Value("303")}});
             locate(fees, "BEDID", 12, "FEEID", 501);
             set(fees, {{"PRICE", Value(30.0)}});
         },
         "as passed", "12|101|0|02|303|0|0 501=30/25 502=6/0"},
        {"a department renamed meanwhile", "UPDATE dept SET name = '内科病区' WHERE id = 101",
         [&] {
             at(beds, "ID", 12);
             set(beds, {{"ROOM", Value("303")}});
         },
         "as passed", "12|101|0|02|303|0|0 501=25/25 502=5/0"},
    };
    for (const auto& c : cases) {
        restart();
        db.exec(c.meanwhile);
        const std::string before = everything();
        c.edit();
        std::string error = "as passed";
        ASSERT_EQ(saveBoth(error), S_OK) << c.what << ": " << lastError();
        EXPECT_EQ(error, c.error) << c.what;
        if (c.after.empty()) {
            EXPECT_EQ(everything(), before) << c.what;
        } else {
            EXPECT_EQ(bed(12) + " " + bedFees(12), c.after) << c.what;
        }
        EXPECT_EQ(OpenTransactions(db), "0") << c.what;
        db.exec("UPDATE dept SET name = '内科一病区' WHERE id = 101");
    }
}

// Two clients read the same bed and edit different fields of it, each with
// its own object; both saves queue behind a session of the test and then
// run. One is saved, the other refused: neither reverts the other's edit.
TEST_F(BedSave, TwoSavesOfOneBedFromOneRead) {
    restart();
    at(beds, "ID", 12);
    set(beds, {{"ROOM", Value("303")}});
    const Variant roomEdit = packetVariant(beds.delta());
    beds.close();
    beds.load(read(kReadBeds));
    at(beds, "ID", 12);
    set(beds, {{"INCHGDOC", Value(4)}});
    const Variant doctorEdit = packetVariant(beds.delta());

    Ref<IPublicServer> other{library.create()};
    LockingSession holder(db);
    holder.run("SELECT id FROM bed WHERE id = 12 FOR UPDATE");
    auto saveBy = [](IPublicServer* object, const Variant& changes) {
        std::string error = "as passed";
        EXPECT_EQ(bedSave(object, changes, Variant::Null(), error), S_OK);
        return error;
    };
    auto room = std::async(std::launch::async, saveBy, server.p, std::cref(roomEdit));
    auto doctor = std::async(std::launch::async, saveBy, other.p, std::cref(doctorEdit));
    ASSERT_TRUE(SessionsWaitForLocks(db, 2));
    holder.commit();
    const std::string roomError = room.get(), doctorError = doctor.get();
    const std::string refused = "床位12（床号02）已被他人修改，请重新读取后再保存！.";
    if (roomError == "as passed") {
        EXPECT_EQ(doctorError, refused);
        EXPECT_EQ(bed(12), "12|101|0|02|303|0|0");
    } else {
        EXPECT_EQ(roomError, refused);
        EXPECT_EQ(doctorError, "as passed");
        EXPECT_EQ(bed(12), "12|101|0|02|301|0|4");
    }
    EXPECT_EQ(OpenTransactions(db), "0");
}

}  // namespace
}  // namespace oriel::test
