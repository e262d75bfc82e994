// The server object's life under a transaction server (activation and
// deactivation of the real object), the generic services when the database
// cannot be reached, and the procedure runner's command time-out.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/automation/errorinfo.h"
#include "platform/automation/object_context.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/stored_proc.h"
#include "server_fixture.h"
#include "support/test_database.h"

namespace oriel::test {
namespace {

// Sessions on the database other than the one asking.
std::string OtherSessions(const TestDatabase& db) {
    return db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND pid <> pg_backend_pid()");
}

class CompleteCounter final : public IObjectContext {
public:
    int completes = 0, aborts = 0;
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(REFCLSID, REFIID, void** object) override {
        *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetComplete() override { return ++completes, S_OK; }
    HRESULT SetAbort() override { return ++aborts, S_OK; }
    HRESULT EnableCommit() override { return S_OK; }
    HRESULT DisableCommit() override { return S_OK; }
    std::int32_t IsInTransaction() override { return 0; }
    std::int32_t IsSecurityEnabled() override { return 0; }
};

// Deactivation closes the object's session and completes the context;
// activation connects again, and fails as a COM failure while the database
// cannot be reached. The object is never pooled.
TEST(ObjectLife, DeactivationDisconnectsAndActivationConnectsAgain) {
    TestDatabase db;
    ServerLibrary library(db.dataSource());
    Ref<IPublicServer> server{library.create()};
    IObjectControl* control = nullptr;
    ASSERT_EQ(server->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
    Ref<IObjectControl> hold{control};
    EXPECT_EQ(control->CanBePooled(), 0);
    ASSERT_EQ(OtherSessions(db), "1");  // connected at creation

    CompleteCounter context;
    {
        ObjectContextScope scope(&context);
        control->Deactivate();
    }
    EXPECT_EQ(OtherSessions(db), "0");
    EXPECT_EQ(context.completes, 1);
    EXPECT_EQ(context.aborts, 0);

    const std::string away = db.name() + "_away";
    TestDatabase::admin("ALTER DATABASE " + db.name() + " RENAME TO " + away);
    {
        ObjectContextScope scope(&context);
        EXPECT_EQ(control->Activate(), E_UNEXPECTED);
    }
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "OrielPublic.PublicServer");
    EXPECT_NE(info->description.find("does not exist"), std::string::npos) << info->description;
    TestDatabase::admin("ALTER DATABASE " + away + " RENAME TO " + db.name());

    {
        ObjectContextScope scope(&context);
        EXPECT_EQ(control->Activate(), S_OK);
    }
    EXPECT_EQ(OtherSessions(db), "1");
    EXPECT_EQ(context.completes, 1);  // activation does not vote
    // Activating a connected object keeps its one session.
    EXPECT_EQ(control->Activate(), S_OK);
    EXPECT_EQ(OtherSessions(db), "1");
}

// When the database cannot be reached, R_GetData answers with its failure
// text (the connection is first needed when its query opens), while sGetData
// and ClinPatMan make sure of the connection outside their guard and end as
// a COM failure.
TEST(ObjectLife, GenericServicesWhenTheConnectionFails) {
    TestDatabase db;
    const std::string away = db.name() + "_away";
    TestDatabase::admin("ALTER DATABASE " + db.name() + " RENAME TO " + away);
    struct Restore {
        std::string from, to;
        ~Restore() { TestDatabase::admin("ALTER DATABASE " + from + " RENAME TO " + to); }
    } restore{away, db.name()};
    ServerLibrary library(db.dataSource());
    Ref<IPublicServer> server{library.create()};  // made all the same, disconnected

    {
        Bstr sql("SELECT 1 X FROM DUAL");
        Variant noParams(std::vector<Variant>{Variant(0)}), result(7);
        ASSERT_EQ(server->R_GetData(sql.get(), noParams, 0, result.out()), S_OK);
        ASSERT_EQ(result.type(), VT_BSTR);
        const std::string text = result.toText();
        EXPECT_EQ(text.rfind("N_中间服务器调用SQL语句失败！\r\n", 0), 0u) << text;
        EXPECT_NE(text.find("does not exist"), std::string::npos) << text;
    }
    {
        Bstr sql("SELECT 1 X FROM DUAL");
        Variant data(7);
        BSTR error = Bstr("as passed").detach();
        EXPECT_EQ(server->sGetData(sql.get(), &data, &error), E_UNEXPECTED);
        EXPECT_EQ(Bstr::attach(error).toUtf8(), "as passed");
        EXPECT_EQ(data.toInt32(), 7);
        auto info = GetErrorInfo();
        ASSERT_TRUE(info);
        EXPECT_NE(info->description.find("does not exist"), std::string::npos) << info->description;
    }
    {
        Bstr mzNo("MZ20260001");
        BSTR error = nullptr;
        EXPECT_EQ(server->ClinPatMan(mzNo.get(), Variant::Null(), Variant::Null(), Variant::Null(), &error),
                  E_UNEXPECTED);
        EXPECT_EQ(Bstr::attach(error).toUtf8(), "保存资料出错！");
        auto info = GetErrorInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->source, "OrielPublic.PublicServer");
        EXPECT_NE(info->description.find("does not exist"), std::string::npos) << info->description;
    }
}

// A stored procedure component's command time-out: a call that outlasts it
// is cancelled by the server; the time-out holds for that call only, inside
// a transaction or not.
TEST(CommandTimeout, ACallThatOutlastsItIsCancelled) {
    TestDatabase db;
    db.exec("CREATE FUNCTION nap(i_seconds float8) RETURNS integer LANGUAGE sql AS "
            "$$ SELECT 1 FROM pg_sleep(i_seconds) $$");
    db::Connection connection(db.connectionString());
    connection.open();
    db::StoredProc proc(connection, "stpPub");
    proc.commandTimeout = 1;
    proc.setProcedureName("NAP");
    proc.params().create("I_SECONDS", db::ftFloat, db::pdInput, 0).setValue(Value(60.0));
    db::Query after(connection, "qryTmp");
    after.setSql("SELECT current_setting('statement_timeout') FROM DUAL");

    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "autocommit");
        if (inTransaction) connection.beginTrans();
        try {
            proc.execProc();
            ADD_FAILURE() << "a call of 60 seconds was not cancelled after 1";
        } catch (const db::DatabaseError& e) {
            EXPECT_STREQ(e.what(), "canceling statement due to statement timeout");
        }
        after.open();
        EXPECT_EQ(after.field(0).asString(), "0");  // the session's own setting again
        if (inTransaction) connection.rollbackTrans();
        after.open();
        EXPECT_EQ(after.field(0).asString(), "0");
    }

    // Within the time-out the call runs and answers.
    proc.params()[0].setValue(Value(0.0));
    proc.execProc();
    EXPECT_EQ(connection.inTransaction(), false);
}

// RunProcedure's procedures run under stpPub's time-out of 10 000 seconds.
TEST(CommandTimeout, TheProcedureRunnerAllowsTenThousandSeconds) {
    TestDatabase db;
    db.exec("CREATE FUNCTION shown_timeout(OUT o_result varchar) LANGUAGE sql AS "
            "$$ SELECT current_setting('statement_timeout') $$");
    ServerLibrary library(db.dataSource());
    Ref<IPublicServer> server{library.create()};
    Bstr name("SHOWN_TIMEOUT");
    Variant param(std::vector<Variant>{Variant(1), Variant("o_Result"), Variant(), Variant(1), Variant(2)});
    Variant result;
    ASSERT_EQ(server->RunProcedure(name.get(), &param, result.out()), S_OK);
    EXPECT_EQ(result.toText(), "10000s");
}

}  // namespace
}  // namespace oriel::test
