// RunProcedure called by a remote client through a real orielhost on loopback;
// the diagnostic log lies in the host's system directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/packet/codec.h"
#include "platform/profile/profile.h"
#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

using hosttest::HostProcess;
using hosttest::json;
using hosttest::Workspace;

TEST(RunProcedureOverHttp, OutputsPacketsAndFailuresReachTheRemoteClient) {
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Workspace workspace;
    setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
    auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
    unsetenv("ORIEL_REGISTRY");
    ASSERT_EQ(registered.hr, S_OK) << registered.message;
    std::string windir = workspace.path("windir");
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"}, {{"ORIEL_WINDIR", windir}});
    std::string id = host.create("OrielPublic.PublicServer");

    // [N, name, value, type, direction, ...]
    auto balance = host.invoke(id, "RunProcedure",
                               {"WnMedBal",
                                json::array({4, "i_DepID", 102, 3, 1, "i_BillID", 0, 3, 1, "i_BalDate",
                                             {{"$date", "2026-03-06T08:00:00"}}, 11, 1, "o_Result", "", 1, 2}),
                                nullptr});
    ASSERT_EQ(balance.status, 200) << balance.text;
    ASSERT_EQ(balance.body["hresult"], 0) << balance.text;
    std::string bill = balance.body["args"][2].get<std::string>();
    EXPECT_EQ(db.scalar("SELECT depid FROM wnmedbalp WHERE billid = " + bill), "102");

    auto rows = host.invoke(id, "RunProcedure", {"GETSTDEPID", json::array({1, "i_DepID", 105, 3, 1}), nullptr});
    ASSERT_EQ(rows.status, 200) << rows.text;
    auto data = packet::decodeXml(rows.body["args"][2]["$packet"].get<std::string>());
    ASSERT_EQ(data.rows.size(), 1u);
    EXPECT_EQ(data.rows[0].values.at(1).integer(), 104);  // pediatrics books to obstetrics

    auto failed = host.invoke(id, "RunProcedure",
                              {"WnMedBal",
                               json::array({4, "i_DepID", 999, 3, 1, "i_BillID", 0, 3, 1, "i_BalDate", nullptr, 11,
                                            1, "o_Result", "", 1, 2}),
                               "as passed"});
    ASSERT_EQ(failed.status, 200) << failed.text;
    EXPECT_EQ(failed.body["hresult"], 0);
    EXPECT_EQ(failed.body["args"][2], "N_中间服务器调用存储过程失败！\r\n存储过程名：WnMedBal\r\n科室不存在：999");
    auto keys = profile::ReadSection(windir + "/ViruZivaRezuvi.ini", "star");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(profile::ReadString(windir + "/ViruZivaRezuvi.ini", "star", keys[0]), "事务:科室不存在：999");
}

}  // namespace
}  // namespace oriel::test
