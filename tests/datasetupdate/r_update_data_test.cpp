// R_UpdateData: the change packet of a client dataset filled by R_GetData,
// saved by the provider to the table the statement reads.
#include <gtest/gtest.h>

#include "server_calls.h"

namespace oriel::test {
namespace {

constexpr const char* kSaveFailed = "N_中间服务器保存数据失败！";
constexpr const char* kBedFees = "SELECT * FROM BEDFEE WHERE BEDID = :BEDID ORDER BY FEEID";

Variant bedParams(int bed) {
    return Variant(std::vector<Variant>{Variant(std::int32_t{1}), Variant("BEDID"), Variant(std::int32_t{bed}),
                                        Variant(std::int32_t{3}), Variant(std::int32_t{1})});
}

class RUpdateData : public ServerTest {
protected:
    packet::ClientDataSet fees;

    void load(int bed) {
        Variant result;
        Bstr sql(kBedFees);
        ASSERT_EQ(server->R_GetData(sql.get(), bedParams(bed), 1, result.out()), S_OK) << lastError();
        ASSERT_NE(result.type(), VT_BSTR) << result.toText();
        fees.load(packet::fromBytes(result.toBytes()));
    }
    HRESULT save(const Variant& delta, Variant& result, const Variant& params) {
        Bstr sql(kBedFees);
        return server->R_UpdateData(sql.get(), params, delta, result.out());
    }
    Variant saved(int bed) {
        Variant result;
        EXPECT_EQ(save(packetVariant(fees.delta()), result, bedParams(bed)), S_OK) << lastError();
        return result;
    }
    std::string bedFees(int bed) {
        return db.scalar("SELECT string_agg(feeid || '=' || price::float8, ' ' ORDER BY feeid) FROM bedfee WHERE bedid = " +
                         std::to_string(bed));
    }
};

TEST_F(RUpdateData, SavesChangesInsertsAndDeletes) {
    load(11);
    locate(fees, "BEDID", 11, "FEEID", 501);
    fees.edit();
    fees.fieldByName("PRICE").setValue(Value(33.5));
    fees.post();
    locate(fees, "BEDID", 11, "FEEID", 502);
    fees.deleteRecord();
    fees.append();
    fees.fieldByName("BEDID").setValue(Value(11));
    fees.fieldByName("FEEID").setValue(Value(509));
    fees.fieldByName("PRICE").setValue(Value(1.25));
    fees.post();
    Variant result = saved(11);
    ASSERT_EQ(result.type(), VT_I4) << (result.type() == VT_BSTR ? result.toText() : "");
    EXPECT_EQ(result.toInt32(), 1);
    EXPECT_EQ(bedFees(11), "501=33.5 509=1.25");
    EXPECT_EQ(bedFees(12), "501=25 502=5");
}

TEST_F(RUpdateData, NothingChangedReturnsOne) {
    load(11);
    Variant result = saved(11);
    ASSERT_EQ(result.type(), VT_I4);
    EXPECT_EQ(result.toInt32(), 1);
    EXPECT_EQ(bedFees(11), "501=25 502=5");
}

// A rejected change rolls back every change of the packet, those applied
// before it included, and the caller is told of the failure.
TEST_F(RUpdateData, ARejectedChangeLeavesNothingOfThePacket) {
    load(11);
    locate(fees, "BEDID", 11, "FEEID", 501);
    fees.edit();
    fees.fieldByName("PRICE").setValue(Value(99.0));
    fees.post();
    fees.append();
    fees.fieldByName("BEDID").setValue(Value(11));
    fees.fieldByName("FEEID").setValue(Value(508));
    fees.post();
    fees.append();  // the key of an existing row
    fees.fieldByName("BEDID").setValue(Value(11));
    fees.fieldByName("FEEID").setValue(Value(502));
    fees.post();
    Variant result = saved(11);
    ASSERT_EQ(result.type(), VT_BSTR);
    EXPECT_EQ(result.toText(),
              std::string(kSaveFailed) + "duplicate key value violates unique constraint \"bedfee_pkey\"");
    EXPECT_EQ(bedFees(11), "501=25 502=5");

    // No transaction is left open: the next packet is saved and stays.
    load(11);
    locate(fees, "BEDID", 11, "FEEID", 502);
    fees.deleteRecord();
    result = saved(11);
    ASSERT_EQ(result.type(), VT_I4);
    EXPECT_EQ(bedFees(11), "501=25");
}

TEST_F(RUpdateData, BrokenInputGetsTheFormOfTheMethod) {
    const std::string text = "<DATAPACKET";
    struct Case {
        const char* what;
        Variant delta;
        Variant params;
        HRESULT hr;
        std::string prefix;  // of the result text
    };
    const Case cases[] = {
        {"not a packet", Variant(Bytes(text.begin(), text.end())), bedParams(11), S_OK, kSaveFailed},
        {"not bytes", Variant(std::int32_t{7}), bedParams(11), S_OK, kSaveFailed},
        {"null", Variant::Null(), bedParams(11), S_OK, kSaveFailed},
        {"parameters not an array", Variant(), Variant("BEDID"), E_UNEXPECTED, ""},
    };
    for (const auto& c : cases) {
        Variant result(std::int32_t{5});
        ASSERT_EQ(save(c.delta, result, c.params), c.hr) << c.what;
        if (c.hr == S_OK) {
            ASSERT_EQ(result.type(), VT_BSTR) << c.what;
            EXPECT_EQ(result.toText().rfind(c.prefix, 0), 0u) << c.what << ": " << result.toText();
            EXPECT_GT(result.toText().size(), c.prefix.size()) << c.what;
        } else {
            EXPECT_EQ(lastError(), "Variant is not an array") << c.what;
        }
    }
    EXPECT_EQ(bedFees(11), "501=25 502=5");
}

}  // namespace
}  // namespace oriel::test
