// The "17" catalogue download: only records changed on or after the date,
// every field intact when the reply is read by the delimited-text rule (the
// server's reader), and never more than a catalogue buffer holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "bureau-sim/business.h"
#include "tests/bureau/bureau_harness.h"

namespace oriel::bureautest {
namespace {

class CatalogueDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new BureauHome;
        caller = new SiCaller(home->path());
        ASSERT_EQ(caller->init()->result, 0);
    }
    static void TearDownTestSuite() {
        delete caller;
        delete home;
    }

    // The catalogue's rows as bureauctl reads them from the state, UTF-8.
    static std::vector<std::vector<std::string>> rowsChangedSince(int catalogue, const std::string& date) {
        static const int fields[] = {0, 8, 4, 3};
        std::vector<std::vector<std::string>> rows;
        for (auto& row : home->table("catalogue " + std::to_string(catalogue))) {
            if (row["changed"] < date) continue;
            std::vector<std::string> values = {row["code"]};
            for (int f = 2; f <= fields[catalogue]; ++f) values.push_back(row["f" + std::to_string(f)]);
            rows.push_back(values);
        }
        return rows;
    }

    // The reply read as the server reads it: records at "$", fields at "|".
    static std::vector<std::vector<std::string>> read(const Reply& reply) {
        std::vector<std::vector<std::string>> records;
        for (const std::string& record : SplitDelimited(reply.text(), '$')) {
            std::vector<std::string> fields;
            for (const std::string& field : SplitDelimited(record, '|')) fields.push_back(Utf8(field));
            records.push_back(fields);
        }
        return records;
    }

    static BureauHome* home;
    static SiCaller* caller;
};
BureauHome* CatalogueDownload::home = nullptr;
SiCaller* CatalogueDownload::caller = nullptr;

TEST_F(CatalogueDownload, SendsTheRowsChangedOnOrAfterTheDateWithEveryFieldIntact) {
    for (int catalogue = 1; catalogue <= 3; ++catalogue) {
        for (const char* date : {"2026-01-05", "2026-01-10", "2026-02-01", "2026-02-02", "2026-02-09"}) {
            const std::string request = "17|" + std::to_string(catalogue) + "|" + date;
            Reply reply = caller->mustCall(request);
            ASSERT_EQ(reply.result, 0) << request << " -> " << reply.utf8();
            EXPECT_EQ(reply.raw.size(), reply.text().size() + 1) << "one zero byte ends the reply";
            auto expected = rowsChangedSince(catalogue, date);
            ASSERT_FALSE(expected.empty()) << request;
            EXPECT_EQ(read(reply), expected) << request;
        }
    }
}

TEST_F(CatalogueDownload, NamesThatNeedQuotingOrHideTheSeparatorInAGbkCharacterComeThrough) {
    Reply reply = caller->mustCall("17|1|2026-01-05");
    auto records = read(reply);
    auto has = [&](auto predicate) {
        return std::any_of(records.begin(), records.end(), [&](auto& r) { return predicate(r[1]); });
    };
    auto contains = [](const std::string& what) {
        return [what](const std::string& name) { return name.find(what) != std::string::npos; };
    };
    EXPECT_TRUE(has(contains(" ")));
    EXPECT_TRUE(has(contains("\"")));
    EXPECT_TRUE(has(contains("|")));
    EXPECT_TRUE(has(contains("$")));
    // 鹼 東 質 ... end in the byte of "|" in GBK.
    EXPECT_TRUE(has([](const std::string& name) { return Gbk(name).find('|') != std::string::npos &&
                                                         name.find('|') == std::string::npos; }));
    // An unquoted treatment item whose name holds such characters has more
    // "|" bytes than separators: the reply really carries the trap.
    Reply items = caller->mustCall("17|2|2026-01-05");
    bool trapped = false;
    for (const std::string& record : SplitDelimited(items.text(), '$')) {
        if (std::count(record.begin(), record.end(), '|') > 3 && record.find('"') == std::string::npos) trapped = true;
    }
    EXPECT_TRUE(trapped);
}

TEST_F(CatalogueDownload, ANewerDateThanEveryChangeGivesAnEmptyReply) {
    for (const char* request : {"17|1|2027-01-01", "17|2|2027-01-01", "17|3|2027-01-01"}) {
        Reply reply = caller->mustCall(request);
        EXPECT_EQ(reply.result, 0);
        EXPECT_EQ(reply.raw, std::string(1, '\0')) << request;
    }
}

TEST_F(CatalogueDownload, AWholeCatalogueFitsTheReplyCapacity) {
    // A first download sends every entry; the bureau's largest reply is
    // still within the buffer its callers give catalogue downloads.
    for (int catalogue = 1; catalogue <= 3; ++catalogue) {
        Reply reply = caller->mustCall("17|" + std::to_string(catalogue) + "|2000-01-01");
        EXPECT_EQ(reply.result, 0) << reply.utf8().substr(0, 200);
        EXPECT_GT(reply.raw.size(), 6900u);
        EXPECT_LE(reply.raw.size(), bureau::kReplyCapacity);
    }
}

TEST(DelimitedTextRule, ReadsAsTheServerDoes) {
    struct Case {
        std::string text;
        char separator;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"a|b|c", '|', {"a", "b", "c"}},
        {"a||c", '|', {"a", "", "c"}},
        {"a|b|", '|', {"a", "b", ""}},
        {"  a | b", '|', {"a", "b"}},
        {"a b|c", '|', {"a", "b", "c"}},
        {"\"a b\"|\"say \"\"hi\"\"\"|c", '|', {"a b", "say \"hi\"", "c"}},
        {"\"x|y\"$z", '$', {"x|y", "z"}},
        {Gbk("鹼") + "|" + Gbk("東"), '|', {Gbk("鹼"), Gbk("東")}},
        {"", '|', {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitDelimited(c.text, c.separator), c.items) << c.text;
}

}  // namespace
}  // namespace oriel::bureautest
