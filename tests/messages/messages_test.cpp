// Ward messages on server objects over a copy of the demo database: sending
// to a list of recipients, marking read, executed and not executed.
#include <gtest/gtest.h>

#include <future>

#include "platform/automation/errorinfo.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"
#include "tests/ward/concurrent_calls.h"

namespace oriel::test {
namespace {

std::string lastError() {
    auto info = GetErrorInfo();
    return info ? info->description : "";
}

struct Call {
    HRESULT hr;
    std::string error;  // pv_Error after the call
};

Call readSet(IPublicServer* server, LONG32 id, const std::string& passed = "as passed") {
    BSTR error = Bstr(passed).detach();
    HRESULT hr = server->MsgReadSet(id, &error);
    return {hr, Bstr::attach(error).toUtf8()};
}

Call exeSet(IPublicServer* server, LONG32 id, LONG32 cancel, const std::string& passed = "as passed") {
    BSTR error = Bstr(passed).detach();
    HRESULT hr = server->MsgExeSet(id, cancel, &error);
    return {hr, Bstr::attach(error).toUtf8()};
}

class Messages : public ::testing::Test {
protected:
    Call send(const std::string& toDeps, const std::string& toStfs, const std::string& passed = "as passed") {
        Bstr deps(toDeps), stfs(toStfs), subject("会诊邀请"), detail("请于今日14:00到内科一病区会诊。");
        BSTR error = Bstr(passed).detach();
        HRESULT hr = server->MsgSend(2, deps.get(), stfs.get(), 4, subject.get(), detail.get(), &error);
        return {hr, Bstr::attach(error).toUtf8()};
    }

    // "READTM EXETM" of a message: "now" for a stamp between `from` and
    // `to`, the stamp itself otherwise, "-" for none.
    std::string stamps(int id, const std::string& from, const std::string& to) const {
        auto stamp = [&](const char* column) {
            return std::string("coalesce(CASE WHEN ") + column + " BETWEEN '" + from + "' AND '" + to +
                   "' THEN 'now' ELSE to_char(" + column + ", 'YYYY-MM-DD HH24:MI:SS') END, '-')";
        };
        return db.scalar("SELECT " + stamp("readtm") + " || ' ' || " + stamp("exetm") +
                         " FROM messages WHERE id = " + std::to_string(id));
    }
    // Every column of every message, to show that nothing changed.
    std::string allMessages() const {
        return db.scalar("SELECT string_agg(m::text, ';' ORDER BY id) FROM messages m");
    }
    // "TODEP/TOSTF" of the rows a send wrote, in number order.
    std::string sent() const {
        return db.scalar("SELECT string_agg(todep || '/' || tostf, ' ' ORDER BY id) FROM messages WHERE id > 4");
    }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};
};

TEST_F(Messages, ReadingStampsTheServerClockEvenWhenAlreadyRead) {
    const std::string from = ClockIn(-2);
    for (int id : {1, 2, 2}) {
        Call call = readSet(server.p, id);
        ASSERT_EQ(call.hr, S_OK) << lastError();
        EXPECT_EQ(call.error, "as passed");
    }
    const std::string to = ClockIn(2);
    EXPECT_EQ(stamps(1, from, to), "now -");
    EXPECT_EQ(stamps(2, from, to), "now -");  // was 2026-03-05 09:30:00

    // A number without a message updates nothing and succeeds.
    const std::string before = allMessages();
    Call none = readSet(server.p, 999);
    EXPECT_EQ(none.hr, S_OK);
    EXPECT_EQ(none.error, "as passed");
    EXPECT_EQ(allMessages(), before);
}

// The cases run in order on the demo messages: 1 unread, 2 read, 3 executed,
// 4 unread.
TEST_F(Messages, ExecutingAndCancelling) {
    struct Case {
        const char* what;
        int id;
        LONG32 cancel;
        const char* stampsAfter;
    };
    const Case cases[] = {
        {"executing an unread message reads it too", 1, 0, "now now"},
        {"executing a read message keeps its reading", 2, 0, "2026-03-05 09:30:00 now"},
        {"executing an executed message moves its stamp", 3, 0, "2026-03-04 16:10:00 now"},
        {"cancelling keeps the reading", 3, 1, "2026-03-04 16:10:00 -"},
        {"cancelling what was never executed", 4, -3, "- -"},
    };
    for (const auto& c : cases) {
        const std::string from = ClockIn(-2);
        Call call = exeSet(server.p, c.id, c.cancel);
        ASSERT_EQ(call.hr, S_OK) << c.what << ": " << lastError();
        EXPECT_EQ(call.error, "as passed") << c.what;
        EXPECT_EQ(stamps(c.id, from, ClockIn(2)), c.stampsAfter) << c.what;
    }
}

TEST_F(Messages, ExecutingAMessageThatDoesNotExistChangesNothing) {
    const std::string before = allMessages();
    for (LONG32 cancel : {0, 1}) {
        Call call = exeSet(server.p, 999, cancel, "");
        EXPECT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.error, "找不到要执行的消息！.");
    }
    EXPECT_EQ(allMessages(), before);
    EXPECT_EQ(OpenTransactions(db), "0");
}

TEST_F(Messages, ADatabaseFailureIsReportedWithAFullStop) {
    db.exec("ALTER TABLE messages RENAME TO messages_moved");
    for (Call call : {readSet(server.p, 1, ""), exeSet(server.p, 1, 0, ""), exeSet(server.p, 1, 1, "")}) {
        EXPECT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.error, "relation \"messages\" does not exist.");
    }
    EXPECT_EQ(OpenTransactions(db), "0");
}

TEST_F(Messages, SendingWritesOneRowPerRecipient) {
    const std::string from = ClockIn(-2);
    Call call = send(" 5;9; ", "");
    ASSERT_EQ(call.hr, S_OK) << lastError();
    EXPECT_EQ(call.error, "as passed");
    // Numbered from the sequence, unread, not executed, as the client gave it.
    EXPECT_EQ(db.scalar("SELECT string_agg(concat_ws('|', id, sender, todep, tostf, coalesce(readtm::text, '-'), "
                        "coalesce(exetm::text, '-'), msgkd, subject, detail, sendtm BETWEEN '" + from + "' AND '" +
                        ClockIn(2) + "'), ';' ORDER BY id) FROM messages WHERE id > 4"),
              "5|2|5|0|-|-|4|会诊邀请|请于今日14:00到内科一病区会诊。|t;"
              "6|2|9|0|-|-|4|会诊邀请|请于今日14:00到内科一病区会诊。|t");
}

TEST_F(Messages, RecipientLists) {
    struct Case {
        const char* what;
        std::string toDeps, toStfs;
        std::string error;  // "as passed" when the send succeeds
        std::string rows;
    };
    const Case cases[] = {
        {"departments", "3;17;42;", "", "as passed", "3/0 17/0 42/0"},
        {"staff", "", "12;13;", "as passed", "0/12 0/13"},
        {"both lists: the departments only", "7;", "12;", "as passed", "7/0"},
        {"trimmed lists, blanks before an identifier", "\t 5; 9;\r\n", "", "as passed", "5/0 9/0"},
        {"a duplicate gives two rows", "3;3;", "", "as passed", "3/0 3/0"},
        {"no address", " ", "\t", "消息地址为空！.", ""},
        // An item without its ";" is empty: no row, and no recipient 0.
        {"an identifier without its ;", "", "12", "'' is not a valid integer value.", ""},
        {"a rest without its ;", "5;9", "", "'' is not a valid integer value.", ""},
        {"an empty item", "5;;9;", "", "'' is not a valid integer value.", ""},
        {"the second of three items no number", "5;x;9;", "", "'x' is not a valid integer value.", ""},
        {"decimal only", "$1F;", "", "'$1F' is not a valid integer value.", ""},
        {"beyond 32 bits", "2147483648;", "", "'2147483648' is not a valid integer value.", ""},
    };
    for (const auto& c : cases) {
        db.exec("DELETE FROM messages WHERE id > 4");
        Call call = send(c.toDeps, c.toStfs);
        ASSERT_EQ(call.hr, S_OK) << c.what << ": " << lastError();
        EXPECT_EQ(call.error, c.error) << c.what;
        EXPECT_EQ(sent(), c.rows) << c.what;
        EXPECT_EQ(OpenTransactions(db), "0") << c.what;
    }
}

TEST_F(Messages, ADatabaseFailureRollsTheWholeSendBack) {
    // The third row is refused: the first two go with it.
    db.exec("ALTER TABLE messages ADD CONSTRAINT no_dept_42 CHECK (todep <> 42)");
    Call call = send("3;17;42;", "", "");
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.error,
              "new row for relation \"messages\" violates check constraint \"no_dept_42\".");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(OpenTransactions(db), "0");
}

// Two clients, each with its own object, on one unread message: one marks
// it read while the other executes it. Both queue behind a session of the
// test, the executing one two clock seconds later so that the two stamps
// differ. Executing reads the row under its lock, so it sees the reading
// that went first and leaves it: READTM stays the reader's, EXETM is the
// executor's.
TEST_F(Messages, ReadingWhileExecutingKeepsBothStamps) {
    Ref<IPublicServer> other{library.create()};
    LockingSession holder(db);
    holder.run("SELECT id FROM messages WHERE id = 1 FOR UPDATE");
    const std::string readFrom = ClockIn(-0.5);
    auto reading = std::async(std::launch::async, [&] { return readSet(other.p, 1); });
    ASSERT_TRUE(SessionsWaitForLocks(db, 1));
    const std::string readTo = ClockIn(0.5);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto executing = std::async(std::launch::async, [&] { return exeSet(server.p, 1, 0); });
    ASSERT_TRUE(SessionsWaitForLocks(db, 2));
    holder.commit();
    const std::string exeTo = ClockIn(0.5);
    for (Call call : {reading.get(), executing.get()}) {
        EXPECT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.error, "as passed");
    }
    EXPECT_EQ(db.scalar("SELECT (readtm BETWEEN '" + readFrom + "' AND '" + readTo + "') || ' ' || (exetm BETWEEN '" +
                        readTo + "' AND '" + exeTo + "') FROM messages WHERE id = 1"),
              "true true")
        << db.scalar("SELECT readtm || ' ' || exetm FROM messages WHERE id = 1");
    EXPECT_EQ(OpenTransactions(db), "0");
}

}  // namespace
}  // namespace oriel::test
