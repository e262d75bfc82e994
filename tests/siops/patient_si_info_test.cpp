// PatSiInfoGet / PatSiInfoSave: a stay's insurance records as a packet the
// ward client edits and sends back.
#include "platform/automation/oledate.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "si_fixture.h"

namespace oriel::test {
namespace {

// Fixture for PatSiInfoGet and PatSiInfoSave. Packets travel as bytes in a Variant and are read
// back with ClientDataSet.
class PatientSiInfo : public SiTest {
protected:
    struct Packets {
        packet::Packet records, insurers;
    };
    // A successful PatSiInfoGet leaves the caller's error text exactly as passed in.
    Packets get(LONG32 inid, LONG32 patId) {
        Variant records, insurers;
        BSTR error = Bstr("passed in").detach();
        EXPECT_EQ(server->PatSiInfoGet(inid, patId, &records, &insurers, &error), S_OK);
        EXPECT_EQ(Bstr::attach(error).toUtf8(), "passed in");
        return {packet::fromBytes(records.toBytes()), packet::fromBytes(insurers.toBytes())};
    }
    std::string save(const packet::Packet& delta) {
        Variant data(packet::toBytes(delta));
        BSTR error = Bstr("").detach();
        EXPECT_EQ(server->PatSiInfoSave(&data, &error), S_OK);
        EXPECT_EQ(OpenTransactions(db), "0");
        return Bstr::attach(error).toUtf8();
    }
    // Lists "PATID:LKSINM" pairs in packet order, joined by commas.
    static std::string insurersOf(const packet::Packet& records) {
        packet::ClientDataSet cds;
        cds.load(records);
        std::string out;
        for (cds.first(); !cds.eof(); cds.next())
            out += (out.empty() ? "" : ",") + cds.fieldByName("PATID").asString() + ":" +
                   cds.fieldByName("LKSINM").asString();
        return out;
    }
    std::string stored(int patId) {
        // Shows each stored record as sicorpid/ismz/opsource, ordered by insurer then ismz, with
        // "-" for a null opsource.
        return db.scalar("SELECT string_agg(sicorpid || '/' || ismz || '/' || coalesce(opsource::text, '-'), ',' "
                         "ORDER BY sicorpid, ismz) FROM ccpatsiinfo WHERE patid=" + std::to_string(patId));
    }
};

TEST_F(PatientSiInfo, TheStayComesFromTheNumberOrTheStayAndOnlyItsInpatientRecords) {
    struct Case {
        LONG32 inid, patId;
        const char* records;
    };
    // A nonzero inid wins over patId. For example, inid 1010 with patId 5003 gives stay 5011. When
    // both are zero, or the inid is unknown, the packet is empty.
    const Case cases[] = {
        {1003, 0, "5003:康泰人寿保险公司,5003:南海社会保险基金中心"},  // the outpatient record is left out
        {1010, 5003, "5011:安和财产保险公司"},  // the number's newest stay; piPatId is not looked at
        {1008, 0, "4008:康泰人寿保险公司"},     // only an archived stay
        {0, 5004, "5004:南海社会保险基金中心"},
        {0, 0, ""},
        {4242, 0, ""},
    };
    // This record names insurer 99, which has no name in the insurers packet, and it is left out
    // of the records.
    db.exec("INSERT INTO ccpatsiinfo (instm, insstf, postsys, sicorpid, patid, ismz) VALUES "
            "('2026-03-07', 8, 1, 99, 5003, 0)");  // no such insurer: not shown
    for (const auto& c : cases) {
        Packets p = get(c.inid, c.patId);
        EXPECT_EQ(insurersOf(p.records), c.records) << c.inid << "/" << c.patId;
        // The insurers packet always holds three rows, whatever stay is asked for.
        EXPECT_EQ(p.insurers.rows.size(), 3u);
    }
}

TEST_F(PatientSiInfo, ChangesComeBackWithoutTheInsurersName) {
    Packets p = get(0, 5003);
    // providerFlags 0 on LKSINM keeps that column out of what the save writes, so the name set
    // below is never stored.
    for (const auto& f : p.records.fields)
        if (f.name == "LKSINM") EXPECT_EQ(f.providerFlags, 0);
    packet::ClientDataSet cds;
    cds.load(p.records);
    cds.first();
    cds.edit();
    cds.fieldByName("OPSOURCE").setValue(Value(7));
    cds.fieldByName("LKSINM").setValue(Value("不应写入"));
    cds.post();
    cds.append();
    cds.fieldByName("INSTM").setValue(Value(OleDateFromParts(2026, 3, 8)));
    cds.fieldByName("SICORPID").setValue(Value(2));
    cds.fieldByName("PATID").setValue(Value(5003));
    cds.fieldByName("ISMZ").setValue(Value(0));
    cds.post();
    EXPECT_EQ(save(cds.delta()), "");
    // The edited row now has opsource 7 (1/0/7). The appended row is stored as 2/0/- with no
    // opsource.
    EXPECT_EQ(stored(5003), "1/0/7,2/0/-,2/1/2,3/0/1");
}

TEST_F(PatientSiInfo, ARowThatFailsKeepsNoneOfTheChanges) {
    // NOT VALID checks only new rows, so the insert of insurer 77 fails while the existing rows
    // stay valid.
    db.exec("ALTER TABLE ccpatsiinfo ADD CONSTRAINT known_insurer CHECK (sicorpid < 50) NOT VALID");
    packet::ClientDataSet cds;
    cds.load(get(0, 5003).records);
    cds.first();
    cds.deleteRecord();
    cds.append();
    cds.fieldByName("SICORPID").setValue(Value(77));
    cds.fieldByName("PATID").setValue(Value(5003));
    cds.fieldByName("ISMZ").setValue(Value(0));
    cds.post();
    const std::string before = stored(5003);
    EXPECT_EQ(save(cds.delta()), "保存修改数据时出错");
    // The delete in the same delta is undone too, because the whole save is rolled back.
    EXPECT_EQ(stored(5003), before);
}

}  // namespace
}  // namespace oriel::test
