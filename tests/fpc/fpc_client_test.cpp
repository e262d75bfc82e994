// A ward client written in Free Pascal (TBufDataset, fcl-db) against the
// host: it loads packets of every field type the server writes and comes back
// with every value whole, and its saves, written by TBufDataset's own XML
// writer (every row, unchanged ones included, with its change log), are
// applied by each method that takes a change packet as the platform's own
// delta form would be. The program is compiled here with fpc.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/packet/codec.h"
#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

using hosttest::json;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs a command; its exit code, its standard error in `errors`.
int run(const std::vector<std::string>& args, const std::string& errorsFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* err = std::fopen(errorsFile.c_str(), "w");
        if (err) dup2(fileno(err), 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("LANG", "C.UTF-8", 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FreePascalClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/oriel-fpc-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        folder_ = new std::string(dir);
        const std::string source = ORIEL_SOURCE;
        program_ = new std::string(*folder_ + "/fpc_client");
        const int code = run({"fpc", "-Fu" + source + "/examples/fpc", "-FU" + *folder_, "-o" + *program_,
                              source + "/tests/fpc/fpc_client.pas"},
                             *folder_ + "/fpc.log");
        if (code != 0) compileError_ = new std::string(readAll(*folder_ + "/fpc.log"));
        example_ = new std::string(*folder_ + "/ward_client");
        if (code == 0 && run({"fpc", "-Fu" + source + "/examples/fpc", "-FU" + *folder_, "-o" + *example_,
                              source + "/examples/fpc/ward_client.pas"},
                             *folder_ + "/fpc.log") != 0)
            compileError_ = new std::string(readAll(*folder_ + "/fpc.log"));
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*folder_);
        delete folder_;
        delete program_;
        delete example_;
        delete compileError_;
        compileError_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(compileError_, nullptr) << "fpc could not compile the client (scripts/deps installs it):\n"
                                          << (compileError_ ? *compileError_ : "");
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
        unsetenv("ORIEL_REGISTRY");
        ASSERT_EQ(registered.hr, S_OK) << registered.message;
        host = std::make_unique<hosttest::HostProcess>(workspace, std::vector<std::string>{"--listen", "127.0.0.1:0"});
        object = host->create("OrielPublic.PublicServer");
    }

    // The Free Pascal client on a packet: `mode` load, nested or change (see
    // fpc_client.pas); returns what it saved.
    std::string client(const std::string& mode, const std::string& xml, const std::vector<std::string>& args = {}) {
        const std::string in = *folder_ + "/in.xml", out = *folder_ + "/out.xml", errors = *folder_ + "/errors.txt";
        writeAll(in, xml);
        std::filesystem::remove(out);
        std::vector<std::string> command{*program_, mode, in};
        if (mode == "nested") command.push_back(args.at(0));
        command.push_back(out);
        if (mode == "change") command.insert(command.end(), args.begin(), args.end());
        EXPECT_EQ(run(command, errors), 0) << readAll(errors);
        return readAll(out);
    }

    json call(const std::string& method, const json& args) {
        auto reply = host->invoke(object, method, args);
        EXPECT_EQ(reply.status, 200) << reply.text;
        EXPECT_EQ(reply.body["hresult"], 0) << reply.text;
        return reply.body;
    }

    // A data packet through sGetData.
    std::string read(const std::string& sql) {
        const json reply = call("sGetData", {sql, nullptr, ""});
        EXPECT_EQ(reply["args"][2], "") << sql;
        return reply["args"][1]["$packet"].get<std::string>();
    }

    static json packetArg(const std::string& xml) { return {{"$packet", xml}}; }

    static inline std::string* folder_ = nullptr;
    static inline std::string* program_ = nullptr;
    static inline std::string* example_ = nullptr;
    static inline std::string* compileError_ = nullptr;
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    hosttest::Workspace workspace;
    std::unique_ptr<hosttest::HostProcess> host;
    std::string object;
};

// The same values, as a client holds them: decimals by their number (1.50
// comes back 1.5), dates to the millisecond.
void expectSameRows(const packet::Packet& sent, const packet::Packet& back, const std::string& what) {
    ASSERT_EQ(back.rows.size(), sent.rows.size()) << what;
    ASSERT_EQ(back.fields.size(), sent.fields.size()) << what;
    for (std::size_t r = 0; r < sent.rows.size(); ++r)
        for (std::size_t i = 0; i < sent.fields.size(); ++i) {
            const Value& a = sent.rows[r].values[i];
            const Value& b = back.rows[r].values[i];
            const std::string where = what + " row " + std::to_string(r + 1) + " field " + sent.fields[i].name;
            EXPECT_EQ(back.fields[i].name, sent.fields[i].name) << where;
            if (a.kind() == Value::Kind::Decimal && b.kind() == Value::Kind::Decimal)
                EXPECT_EQ(std::stod(a.decimal().text), std::stod(b.decimal().text)) << where;
            else if (a.kind() == Value::Kind::Date && b.kind() == Value::Kind::Date)
                EXPECT_NEAR(a.date().days, b.date().days, 0.5 / 86'400'000) << where;
            else
                EXPECT_EQ(a, b) << where;
        }
}

TEST_F(FreePascalClient, LoadsEveryFieldTypeWhole) {
    db.exec(R"(
        CREATE TABLE fpc_kinds (id integer PRIMARY KEY, s smallint, b bigint, f float8, n numeric(12,2), t text,
                                v varchar(10), d date, ts timestamp(3), tm time(3), ok boolean, raw bytea);
        INSERT INTO fpc_kinds VALUES
            (1, -32768, 9007199254740993, 0.5, 1234567.25, '他说 "<好>" & ''行'' ' || chr(9) || 'tab' || chr(10) || '第二行',
             '系统管理员系统管理员', '2024-02-29', '2024-02-29 13:05:09.123', '23:59:59.999', true, '\x00ff0a'),
            (2, NULL, NULL, -12.25, NULL, '', NULL, NULL, NULL, NULL, false, NULL),
            (3, 7, -1, 1e-7, -0.01, repeat('长', 2000), 'ab', '1900-01-01', '1899-12-30 06:00:00', '00:00:00', NULL, '\x');
    )");
    // Strings: CJK fills its width in bytes; text, decimals as doubles,
    // dates, times, booleans, binary.
    const std::string kinds = read("SELECT * FROM FPC_KINDS ORDER BY ID");
    expectSameRows(packet::decodeXml(kinds), packet::decodeXml(client("load", kinds)), "sGetData");

    // Exact decimals (a provider without the floats option).
    const json params = json::array({json::array({"pPatId", 5003}), json::array({"pFeeKd", 1})});
    const json costs = call("AS_GetRecords", {"dspQryPatCost", -1, 0, 3, "", params, nullptr});
    const std::string costXml = costs["result"]["$packet"].get<std::string>();
    const packet::Packet costPacket = packet::decodeXml(costXml);
    ASSERT_FALSE(costPacket.rows.empty());
    ASSERT_EQ(costPacket.fields[*packet::findField(costPacket.fields, "QTY")].type, packet::FieldType::Fixed);
    expectSameRows(costPacket, packet::decodeXml(client("load", costXml)), "dspQryPatCost");

    // Nested details: a bill and its lines.
    const json bill =
        call("AS_GetRecords", {"dspMain", -1, 0, 3, "", json::array({json::array({"BILLID", 301})}), nullptr});
    const std::string billXml = bill["result"]["$packet"].get<std::string>();
    const packet::Packet billPacket = packet::decodeXml(billXml);
    const auto lines = packet::decodeXml(client("nested", billXml, {"qryBody"}));
    ASSERT_EQ(billPacket.rows.size(), 1u);
    ASSERT_FALSE(billPacket.rows[0].details.at(0).empty());
    packet::Packet expected;
    expected.fields = billPacket.fields.back().fields;
    expected.rows = billPacket.rows[0].details[0];
    ASSERT_EQ(lines.fields.front().name, "MASTER_ROW");
    packet::Packet got = lines;
    got.fields.erase(got.fields.begin());
    for (auto& row : got.rows) row.values.erase(row.values.begin());
    expectSameRows(expected, got, "qryBody");

    // Money and memo, which no query of the demo returns.
    packet::Packet made;
    packet::Field money{"FEE", packet::FieldType::Money}, memo{"NOTE", packet::FieldType::Memo};
    made.fields = {packet::Field{"ID", packet::FieldType::Int32}, money, memo};
    made.rows = {packet::Row{packet::RowState::Plain, {Value(1), Value(-12.5), Value("多行\n备注 & <x>")}, {}, {}},
                 packet::Row{packet::RowState::Plain, {Value(2), Value(), Value("")}, {}, {}}};
    expectSameRows(made, packet::decodeXml(client("load", packet::encodeXml(made))), "money and memo");
}

TEST_F(FreePascalClient, SavesThroughEveryMethodThatTakesAChangePacket) {
    // R_UpdateData: the provider writes the statement's table.
    const std::string beds = "SELECT * FROM BED WHERE DEPID = :DEP ORDER BY ID";
    const json dep = json::array({1, "DEP", 101, 3, 1});
    const json read = call("R_GetData", {beds, dep, 1, nullptr});
    std::string saved = client("change", read["args"][3]["$packet"].get<std::string>(),
                               {"edit|ID=12|ROOM=新病房", "append|ID=99|DEPID=101|NUMCODE=99|ROOM=R9", "delete|ID=14"});
    EXPECT_EQ(call("R_UpdateData", {beds, dep, packetArg(saved), nullptr})["args"][3], 1);
    EXPECT_EQ(db.scalar("SELECT string_agg(id || ':' || coalesce(room, '-'), ',' ORDER BY id) FROM bed WHERE depid = 101"),
              "11:301,12:新病房,13:302,99:R9");

    // UpdateDataSet: the caller's statements, bound from the changes.
    const std::string fees = "SELECT BEDID, FEEID, PRICE, SPCPRC FROM BEDFEE WHERE BEDID IN (11, 12) ORDER BY BEDID, FEEID";
    saved = client("change", this->read(fees), {"edit|BEDID=11|PRICE=30", "append|BEDID=13|FEEID=509|PRICE=7", "delete|BEDID=12"});
    const std::string script =
        "INS[INSERT INTO BEDFEE (BEDID,FEEID,PRICE,SPCPRC) VALUES (:BEDID,:FEEID,:PRICE,:SPCPRC)] "
        "UPD[UPDATE BEDFEE SET PRICE=:PRICE WHERE BEDID=:OLD_BEDID AND FEEID=:OLD_FEEID] "
        "DEL[DELETE FROM BEDFEE WHERE BEDID=:BEDID AND FEEID=:FEEID]";
    EXPECT_EQ(call("UpdateDataSet", {packetArg(saved), script, 1, ""})["args"][3], "");
    EXPECT_EQ(db.scalar("SELECT string_agg(bedid || '/' || feeid || '=' || price::float8, ',' ORDER BY bedid, feeid) "
                        "FROM bedfee WHERE bedid IN (11, 12, 13)"),
              "11/501=30,11/502=5,12/502=5,13/501=25,13/509=7");

    // BedSave: the bed register through its fixed statements.
    saved = client("change", this->read("SELECT * FROM BED WHERE ID IN (11, 13) ORDER BY ID"), {"edit|ID=13|ROOM=303"});
    EXPECT_EQ(call("BedSave", {packetArg(saved), nullptr, ""})["args"][2], "");
    EXPECT_EQ(db.scalar("SELECT room FROM bed WHERE id = 13"), "303");

    // AS_ApplyUpdates: a published provider.
    const json staff = call("AS_GetRecords", {"DspStaff", -1, 0, 3, "", nullptr, nullptr});
    saved = client("change", staff["result"]["$packet"].get<std::string>(), {"edit|ID=2|NAME=欧阳系统管理员"});
    const json applied = call("AS_ApplyUpdates", {"DspStaff", packetArg(saved), 0, 0, nullptr});
    EXPECT_EQ(applied["args"][3], 0) << applied.dump();
    EXPECT_EQ(db.scalar("SELECT name FROM staff WHERE id = 2"), "欧阳系统管理员");

    // PatSiInfoSave: a stay's insurance records.
    const json si = call("PatSiInfoGet", {0, 5003, nullptr, nullptr, ""});
    saved = client("change", si["args"][2]["$packet"].get<std::string>(), {"edit|SICORPID=3|WASSTF=8"});
    EXPECT_EQ(call("PatSiInfoSave", {packetArg(saved), ""})["args"][1], "");
    EXPECT_EQ(db.scalar("SELECT string_agg(sicorpid || ':' || coalesce(wasstf::text, '-'), ',' ORDER BY sicorpid) "
                        "FROM ccpatsiinfo WHERE patid = 5003 AND ismz = 0"),
              "1:-,3:8");

    // AdPatModOther: a patient's personal data, one action-log row.
    const std::string logs = db.scalar("SELECT count(*) FROM actionlog");
    saved = client("change", this->read("SELECT * FROM PATIENT WHERE INID IN (1002, 1005) ORDER BY INID"),
                   {"edit|INID=1002|ADDR=佛山市南海区大沥镇新地址8号"});
    EXPECT_EQ(call("AdPatModOther", {packetArg(saved), nullptr, 8, ""})["args"][3], "");
    EXPECT_EQ(db.scalar("SELECT addr FROM patient WHERE inid = 1002"), "佛山市南海区大沥镇新地址8号");
    EXPECT_EQ(db.scalar("SELECT addr FROM patient WHERE inid = 1005"), "广州市越秀区东风路100号");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM actionlog"), std::to_string(std::stoi(logs) + 1));
}

// The example client of the README: a member of staff renamed over HTTP.
TEST_F(FreePascalClient, TheExampleClientRenamesAMemberOfStaff) {
    const std::string url = "http://127.0.0.1:" + std::to_string(host->port());
    const std::string errors = *folder_ + "/example.txt";
    EXPECT_EQ(run({*example_, url, "oriel-demo", "3", "王医生"}, errors), 0) << readAll(errors);
    EXPECT_EQ(db.scalar("SELECT name FROM staff WHERE id = 3"), "王医生");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM staff"), "14");
    EXPECT_NE(run({*example_, url, "wrong-token", "3", "x"}, errors), 0);
}

// A change log is checked against the rows: one that names a row the packet
// does not have, or a row without a RowState, is refused and nothing of the
// packet is applied.
TEST_F(FreePascalClient, LogsThatDoNotMatchTheRowsAreRefused) {
    const std::string beds = "SELECT * FROM BED WHERE DEPID = :DEP ORDER BY ID";
    const json dep = json::array({1, "DEP", 101, 3, 1});
    const json read = call("R_GetData", {beds, dep, 1, nullptr});
    const std::string saved = client("change", read["args"][3]["$packet"].get<std::string>(),
                                     {"edit|ID=12|ROOM=R-1", "delete|ID=14"});
    const auto at = saved.find("CHANGE_LOG=\"");
    ASSERT_NE(at, std::string::npos) << saved;
    const auto end = saved.find('"', at + 12);
    const std::string log = saved.substr(at + 12, end - at - 12);
    const std::string before = db.scalar("SELECT string_agg(id || ':' || coalesce(room, '-'), ',' ORDER BY id) FROM bed");
    const std::pair<std::string, std::string> cases[] = {
        {log + " 99 0 4", "CHANGE_LOG names record 99 (original 0) but the packet has"},
        {log + " 1 0 4", "CHANGE_LOG names row 1 as an insertion (4), but the row has no RowState"},
    };
    for (const auto& [wrong, message] : cases) {
        std::string tampered = saved;
        tampered.replace(at + 12, log.size(), wrong);
        const json reply = call("R_UpdateData", {beds, dep, packetArg(tampered), nullptr});
        const std::string result = reply["args"][3].is_string() ? reply["args"][3].get<std::string>() : reply.dump();
        EXPECT_EQ(result.rfind("N_中间服务器保存数据失败！", 0), 0u) << result;
        EXPECT_NE(result.find(message), std::string::npos) << result;
        // UpdateDataSet: a packet that cannot be loaded is a COM failure.
        const auto refused = host->invoke(
            object, "UpdateDataSet", {packetArg(tampered), "UPD[UPDATE BED SET ROOM=:ROOM WHERE ID=:OLD_ID]", 1, ""});
        EXPECT_NE(refused.body["hresult"], 0) << refused.text;
        EXPECT_NE(refused.text.find(message), std::string::npos) << refused.text;
    }
    EXPECT_EQ(db.scalar("SELECT string_agg(id || ':' || coalesce(room, '-'), ',' ORDER BY id) FROM bed"), before);
}

}  // namespace
}  // namespace oriel::test
