// NhSiBsn on server objects of a private library copy: the library loaded in
// a runner process, its outcomes and their lines in the bureau error log,
// the handle file, and what a misbehaving library does to one call.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "insurance/si_gateway.h"
#include "insurance/si_log.h"
#include "platform/profile/profile.h"
#include "support/test_database.h"
#include "tests/gateway/gateway_fixture.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

// One copy of the server library with an object on it.
class BureauClient {
public:
    // server_ is created from library_, so library_ must stay declared before server_ for member
    // initialisation order.
    explicit BureauClient(const std::string& dataSource) : library_(dataSource), server_{library_.create()} {}

    struct Outcome {
        HRESULT hr;
        LONG32 isErr;
        std::string value;
    };
    // Calls NhSiBsn on `on`, or on this client's own object when `on` is null. The reply text
    // starts as "as passed" and isErr as 12345, so a call that leaves them untouched shows up in
    // the expectations.
    Outcome call(const std::string& request, LONG32 size = 500, LONG32 log = 1, IPublicServer* on = nullptr) {
        Bstr value("as passed");
        LONG32 isErr = 12345;
        HRESULT hr = (on ? on : server_.p)->NhSiBsn(Bstr(request).get(), size, log, value.out(), &isErr);
        return {hr, isErr, value.toUtf8()};
    }

    IPublicServer& server() { return *server_.p; }
    IPublicServer* create() { return library_.create(); }
    const std::string& folder() const { return library_.folder(); }
    std::string ini() const { return folder() + "/OrielPublic.ini"; }
    std::string storedHandle() const { return profile::ReadString(ini(), "NhDllHandle", "Handle", "<none>"); }
    // The handle suffix the gateway appends to log lines made while a handle is in place, built
    // from the handle stored now; read it right after the call whose line it must match.
    std::string tag() const { return "[NhHandle=" + storedHandle() + "]"; }
    std::vector<std::string> log() const { return SiLogEntries(folder()); }
    void setTimeout(int seconds) const { profile::WriteString(ini(), "NhDllRunner", "Timeout", std::to_string(seconds)); }

private:
    ServerLibrary library_;
    Ref<IPublicServer> server_;
};

class NhSiBsn : public ::testing::Test {
protected:
    // One database serves the whole suite; it must exist before any fixture object, because the
    // bureau member's initialiser reads db.
    static void SetUpTestSuite() { db = new TestDatabase; }
    static void TearDownTestSuite() {
        delete db;
        db = nullptr;
    }
    void SetUp() override { UseBureau(); }

    static inline TestDatabase* db = nullptr;
    BureauClient bureau{db->dataSource()};
};

// A change of a demo stay's registration: accepted by the bureau as it is
// seeded, any number of times.
const std::string kChange = "05|ZY5001||4||||||0100000";
const std::string kChanged = "变更成功";

TEST_F(NhSiBsn, ALibraryThatCannotBeLoadedIsReportedAndTheHandleStaysZero) {
    // An empty folder holds no SiInterface.so, so loading fails before any handle exists.
    TempDir empty;
    UseLibraryIn(empty.path());
    auto r = bureau.call(kChange);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.isErr, -10);
    EXPECT_EQ(r.value, kNoBusinessHandle);
    EXPECT_EQ(bureau.log(), (std::vector<std::string>{"-- 启动南海社保Dll出错。LoadLibrary Failed",
                                                      "-- 读取BUSINESS_HANDLE接口出错。[NhHandle=0]"}));
    EXPECT_EQ(bureau.storedHandle(), "0");  // the key is made when missing
}

TEST_F(NhSiBsn, ALibraryWithoutINITIsLoadedAndLoggedOnEveryCallButNeverCalled) {
    UseLibraryIn(FixtureLibrary("lacks_init"));
    // Two rounds show that nothing is kept between calls: each round appends the same three lines,
    // so the log holds 3 entries and then 6.
    for (int round = 0; round < 2; ++round) {
        auto r = bureau.call(kChange);
        EXPECT_EQ(r.isErr, -10);
        EXPECT_EQ(r.value, kNoBusinessHandle);  // its BUSINESS_HANDLE would answer "echo:..."
        auto log = bureau.log();
        ASSERT_EQ(log.size(), 3u * (round + 1));
        // The load line carries this nonzero stored handle, while the BUSINESS_HANDLE line still
        // shows NhHandle=0.
        EXPECT_NE(bureau.storedHandle(), "0");
        EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                  (std::vector<std::string>{kLoaded + bureau.tag(), "-- 读取INIT接口出错。",
                                            "-- 读取BUSINESS_HANDLE接口出错。[NhHandle=0]"}));
    }
}

TEST_F(NhSiBsn, ALibraryWithoutBUSINESS_HANDLEIsInitialisedOnceAndReportedWithItsHandle) {
    TempDir scratch;
    const std::string inits = scratch.file("inits");
    // The fixture library records its INIT calls in the file named here; after two calls it must
    // hold a single "INIT\n", which shows one load and one INIT.
    setenv("SI_FIXTURE_INIT_LOG", inits.c_str(), 1);
    UseLibraryIn(FixtureLibrary("lacks_business_handle"));
    for (int round = 0; round < 2; ++round) {
        auto r = bureau.call(kChange);
        EXPECT_EQ(r.isErr, -10);
        EXPECT_EQ(r.value, kNoBusinessHandle);
    }
    // Unset before anything else runs, so later tests do not write INIT records to this test's
    // scratch file.
    unsetenv("SI_FIXTURE_INIT_LOG");
    const std::string tag = bureau.tag();
    // One load line, then one BUSINESS_HANDLE error per call, all carrying the same stored handle.
    EXPECT_EQ(bureau.log(), (std::vector<std::string>{kLoaded + tag, "-- 读取BUSINESS_HANDLE接口出错。" + tag,
                                                      "-- 读取BUSINESS_HANDLE接口出错。" + tag}));
    EXPECT_EQ(readBytes(inits), "INIT\n");
}

TEST_F(NhSiBsn, AFailedInitIsNotKeptTheNextCallLoadsAndInitialisesAgain) {
    // INIT fails with the given text, which the log line below shows followed by "Operation
    // aborted".
    Bureauctl({"fault", "initfail", "社保中心维护中"});
    auto r = bureau.call(kChange);
    EXPECT_EQ(r.isErr, -10);
    EXPECT_EQ(r.value, kNoBusinessHandle);
    auto log = bureau.log();
    ASSERT_EQ(log.size(), 3u);
    // Any nonzero decimal handle: the value differs from load to load.
    EXPECT_TRUE(std::regex_match(log[0], std::regex("-- 启动南海社保Dll成功\\[NhHandle=[1-9][0-9]*\\]"))) << log[0];
    EXPECT_EQ(log[1], "-- 初始化南海社保接口出错。社保中心维护中Operation aborted");
    EXPECT_EQ(log[2], "-- 读取BUSINESS_HANDLE接口出错。[NhHandle=0]");
    // A failed INIT leaves 0 stored, so the next call must load again; that is why the log grows
    // to 4 lines after the fault is off.
    EXPECT_EQ(bureau.storedHandle(), "0");

    Bureauctl({"fault", "initfail", "off"});
    r = bureau.call(kChange);
    EXPECT_EQ(r.isErr, 0);
    EXPECT_EQ(r.value, kChanged);
    log = bureau.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(bureau.storedHandle(), "0");
    EXPECT_EQ(log[3], kLoaded + bureau.tag());
}

// The stored handle was never loaded by this process, so the gateway loads afresh instead of using
// it.
TEST_F(NhSiBsn, AHandleThisProcessDidNotLoadIsStaleAndReplacedByAFreshLoad) {
    // Left by another process, or by an earlier run of this one.
    profile::WriteString(bureau.ini(), "NhDllHandle", "Handle", "94000000000000");
    EXPECT_EQ(bureau.call(kChange).value, kChanged);
    const std::string first = bureau.storedHandle();
    EXPECT_NE(first, "94000000000000");
    EXPECT_EQ(bureau.log(), std::vector<std::string>{kLoaded + bureau.tag()});

    // Our own load is used as it is: no second load.
    EXPECT_EQ(bureau.call(kChange).value, kChanged);
    // The second call reuses this process's own load, so the log still holds a single line.
    EXPECT_EQ(bureau.log().size(), 1u);

    // Another process wrote its load meanwhile.
    profile::WriteString(bureau.ini(), "NhDllHandle", "Handle", "94000000000000");
    EXPECT_EQ(bureau.call(kChange).value, kChanged);
    EXPECT_NE(bureau.storedHandle(), "94000000000000");
    // Two load lines: the first with the handle from before the overwrite, the second with the
    // fresh one.
    EXPECT_EQ(bureau.log(), (std::vector<std::string>{kLoaded + "[NhHandle=" + first + "]", kLoaded + bureau.tag()}));
}

// The runner of the library copy in `folder` that this process started.
pid_t RunnerOf(const std::string& folder) {
    // Scans /proc for a process whose command line starts with the copy's orielsirunner path and
    // whose parent is this test process.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = readBytes(entry.path() / "cmdline");
        const std::string stat = readBytes(entry.path() / "stat");
        // The process name in stat sits in parentheses and may itself hold ')' or spaces, so the
        // last ')' is used. For "123 (orielsirunner) S 456 …", ')' is followed by a space, the
        // state letter and a space, so afterName + 4 is where the parent pid 456 starts.
        const std::size_t afterName = stat.rfind(')');
        if (command.starts_with(folder + "/orielsirunner") && afterName != std::string::npos &&
            std::stol(stat.substr(afterName + 4)) == getpid())
            return std::stoi(name);
    }
    // -1 when no such runner exists; the caller asserts a positive pid.
    return -1;
}

TEST_F(NhSiBsn, ARunnerThatEndedBetweenCallsIsReplacedWithoutAFailedCall) {
    ASSERT_EQ(bureau.call(kChange).value, kChanged);
    const std::string firstTag = bureau.tag();
    const pid_t runner = RunnerOf(bureau.folder());
    ASSERT_GT(runner, 0);
    // The runner dies between calls, with nothing in flight.
    ASSERT_EQ(kill(runner, SIGKILL), 0);
    // Waited for, but left for the gateway to reap (WNOWAIT).
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, runner, &ended, WEXITED | WNOWAIT), 0);

    // The gateway must notice the runner is gone and start another one without reporting a
    // failure; the new load logs a new handle.
    auto r = bureau.call(kChange);
    EXPECT_EQ(r.isErr, 0);
    EXPECT_EQ(r.value, kChanged);
    EXPECT_NE(bureau.tag(), firstTag);
    EXPECT_EQ(bureau.log(), (std::vector<std::string>{kLoaded + firstTag, kLoaded + bureau.tag()}));
}

TEST_F(NhSiBsn, TheRunnerIsTakenFromBesideTheLibraryElseFromORIEL_SI_RUNNER) {
    // The runner built beside ORIEL_PUBLIC_SO. Removing the copy's own runner makes every case
    // depend on ORIEL_SI_RUNNER alone.
    const std::string built = std::filesystem::path(ORIEL_PUBLIC_SO).parent_path() / "orielsirunner";
    std::filesystem::remove(bureau.folder() + "/orielsirunner");
    struct Case {
        const char* variable;  // nullptr: unset
        std::string value;     // the reply, or the reason after the failure's prefix
        LONG32 isErr;
    };
    // Cases run in order on the same copy: variable unset, a path with no file, then the built
    // runner, which loads and succeeds.
    const Case cases[] = {
        {nullptr,
         kCallFailed + "the bureau runner orielsirunner is not beside the server library (" + bureau.folder() +
             ") and ORIEL_SI_RUNNER names none",
         -10},
        {"/nowhere/orielsirunner",
         kCallFailed + "cannot start the bureau runner /nowhere/orielsirunner: No such file or directory", -10},
        {built.c_str(), kChanged, 0},
    };
    for (const Case& c : cases) {
        if (c.variable) setenv("ORIEL_SI_RUNNER", c.variable, 1);
        else unsetenv("ORIEL_SI_RUNNER");
        auto r = bureau.call(kChange);
        EXPECT_EQ(r.isErr, c.isErr);
        EXPECT_EQ(r.value, c.value);
    }
    unsetenv("ORIEL_SI_RUNNER");
    // The two failures are logged before any handle exists and so carry no tag; then comes the
    // load line of the third case.
    EXPECT_EQ(bureau.log(),
              (std::vector<std::string>{"-- " + cases[0].value, "-- " + cases[1].value, kLoaded + bureau.tag()}));
}

TEST_F(NhSiBsn, RefusalsAreReturnedAndOnlyAMinusOneWithLoggingOnIsLogged) {
    ASSERT_EQ(bureau.call(kChange).isErr, 0);  // loaded: its line is not what the cases look at
    struct Case {
        std::vector<std::string> fault;
        std::string request;
        LONG32 log;
        LONG32 isErr;
        std::string value;
        std::vector<std::string> logged;
    };
    // Only the case with isErr -1 and logging at 1 writes a line; logging 0 or 2 and forced
    // results -2 and 3 write nothing.
    const Case cases[] = {
        // The request goes out trimmed; the log has it so, and the reply trimmed.
        {{}, "  99|NOPE|01|57 \t", 1, -1, "找不到交易流水号：NOPE",
         {"-- 输入：99|NOPE|01|57， 输出: 找不到交易流水号：NOPE"}},
        {{}, "99|NOPE|01|57", 0, -1, "找不到交易流水号：NOPE", {}},
        {{}, "99|NOPE|01|57", 2, -1, "找不到交易流水号：NOPE", {}},
        // The reply comes back untrimmed.
        {{"fault", "refuse", " 中心拒绝 "}, kChange, 1, -1, " 中心拒绝 ", {"-- 输入：" + kChange + "， 输出: 中心拒绝"}},
        {{"fault", "result", "-2"}, kChange, 1, -2, "强制结果-2", {}},
        {{"fault", "result", "3"}, kChange, 1, 3, "强制结果3", {}},
    };
    for (const Case& c : cases) {
        // Resetting first keeps a fault from the previous case from carrying over; `before` limits
        // the comparison to the lines this case adds.
        Bureauctl({"reset"});
        if (!c.fault.empty()) Bureauctl(c.fault);
        const std::size_t before = bureau.log().size();
        auto r = bureau.call(c.request, 500, c.log);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.isErr, c.isErr) << c.request;
        EXPECT_EQ(r.value, c.value) << c.request;
        auto log = bureau.log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), c.logged) << c.request;
    }
    // The bureau saw the request trimmed.
    Bureauctl({"reset"});
    // The leading CR LF and spaces must be gone before the request reaches the bureau: its latest
    // journal entry holds kChange between tabs.
    bureau.call(" \r\n" + kChange + "  ");
    EXPECT_NE(Bureauctl({"journal", "1"}).find("\t" + kChange + "\t"), std::string::npos);
}

TEST_F(NhSiBsn, TheReplyIsTheBufferUpToItsFirstZeroByte) {
    struct Case {
        std::vector<std::string> fault;
        LONG32 size;
        std::string value;
    };
    // With overlong 500 and a 500-byte buffer the buffer holds no zero byte, yet the reply is all
    // 500 bytes, so the reply stops at the buffer's end. The largest case is 16777216 bytes.
    const Case cases[] = {
        {{}, 500, kChanged},                                  // GBK to text
        {{"fault", "overlong", "500"}, 500, std::string(500, 'X')},  // fills the whole buffer
        {{"fault", "overlong", "1"}, 1, "X"},
        {{"fault", "nul"}, 500, "AB"},                         // "AB", a zero byte, "CD"
        {{}, 16 * 1024 * 1024, kChanged},                      // the largest buffer
    };
    for (const Case& c : cases) {
        Bureauctl({"reset"});
        if (!c.fault.empty()) Bureauctl(c.fault);
        // The call's reply size is the case's buffer size, while logging stays on at 1.
        auto r = bureau.call(kChange, c.size);
        EXPECT_EQ(r.isErr, 0) << c.size;
        EXPECT_EQ(r.value, c.value) << c.size;
    }
    // Only the load is logged: none of these replies is a refusal or a failure.
    EXPECT_EQ(bureau.log().size(), 1u);  // the load, nothing else
}

TEST_F(NhSiBsn, AReplyBufferOutOfRangeIsRefusedWithoutTouchingTheLibrary) {
    // 0 and -5 fall below the range and 16777217 is one byte past it. Each is refused before any
    // load, so the log gets three untagged lines and no handle is stored.
    for (LONG32 size : {0, -5, 16 * 1024 * 1024 + 1}) {
        auto r = bureau.call(kChange, size);
        const std::string reason =
            "reply buffer size " + std::to_string(size) + " is out of range (1 to 16777216 bytes)";
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.isErr, -10);
        EXPECT_EQ(r.value, kCallFailed + reason);
        EXPECT_EQ(bureau.log().back(), "-- " + kCallFailed + reason);  // before any handle: no tag
    }
    EXPECT_EQ(bureau.log().size(), 3u);  // nothing loaded
    EXPECT_EQ(bureau.storedHandle(), "<none>");
    // The bureau's journal has no entry holding kChange: the library was never called.
    EXPECT_EQ(Bureauctl({"journal"}).find(kChange), std::string::npos);
}

TEST_F(NhSiBsn, ACrashAHangOrAnOverrunFailsOneCallAndTheNextCallLoadsAfresh) {
    // One second keeps the hang short and matches the "within 1 second" reason.
    bureau.setTimeout(1);
    ASSERT_EQ(bureau.call(kChange).isErr, 0);
    struct Case {
        std::vector<std::string> fault;
        std::string reason;
        bool runnerEnds;
    };
    // 500 is the default buffer size that call passes.
    const std::string overrun = "SiInterface.so wrote past the end of its 500-byte reply buffer";
    const Case cases[] = {
        {{"crash"}, "SiInterface.so crashed: signal 11 (Segmentation fault)", true},
        {{"hang"}, "SiInterface.so did not answer within 1 second", true},
        {{"overlong", "501"}, overrun, true},     // over the zero byte after the buffer
        {{"overlong", "3000"}, overrun, true},    // into the canary
        {{"overlong", "100000"}, overrun, true},  // into the guard page
        // Not the library's text: a failure, but the library goes on.
        {{"garbage"}, "the reply of SiInterface.so is not GBK text: invalid GBK at byte 0 (0xFF)", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> on{"fault"};
        on.insert(on.end(), c.fault.begin(), c.fault.end());
        Bureauctl(on);
        // Read before the failing call: the failure line carries the handle of the load that was
        // in place when it failed.
        const std::string handleTag = bureau.tag();
        const std::size_t before = bureau.log().size();
        auto r = bureau.call(kChange);
        EXPECT_EQ(r.hr, S_OK) << c.reason;
        EXPECT_EQ(r.isErr, -10) << c.reason;
        EXPECT_EQ(r.value, kCallFailed + c.reason);
        auto log = bureau.log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()),
                  std::vector<std::string>{"-- " + kCallFailed + c.reason + handleTag});

        // The fault is switched off by its first word, so the next call runs normally.
        Bureauctl({"fault", c.fault[0], "off"});
        r = bureau.call(kChange);
        EXPECT_EQ(r.isErr, 0) << c.reason;
        EXPECT_EQ(r.value, kChanged) << c.reason;
        log = bureau.log();
        // When the runner ends, the next call logs a fresh load with a new handle, which makes two
        // lines after `before`. Garbage leaves the runner running, so only the failure line is
        // added and the handle stays.
        if (c.runnerEnds) {
            ASSERT_EQ(log.size(), before + 2) << c.reason;
            EXPECT_EQ(log.back(), kLoaded + bureau.tag());
            EXPECT_NE(bureau.tag(), handleTag);
        } else {
            EXPECT_EQ(log.size(), before + 1) << c.reason;
            EXPECT_EQ(bureau.tag(), handleTag);
        }
    }
}

TEST_F(NhSiBsn, ObjectsOnManyThreadsShareOneLoadAndCallOneAtATime) {
    TempDir scratch;
    const std::string inits = scratch.file("inits");
    setenv("SI_FIXTURE_INIT_LOG", inits.c_str(), 1);
    UseLibraryIn(FixtureLibrary("echo"));
    std::vector<std::thread> clients;
    // Four threads, each with its own object, make 25 calls each: 100 calls through one library
    // load.
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            Ref<IPublicServer> own{bureau.create()};
            for (int i = 0; i < 25; ++i) {
                const std::string request = std::to_string(t) + "|" + std::to_string(i);
                // 64 bytes is plenty for the longest reply, "echo:3|24".
                auto r = bureau.call(request, 64, 1, own.p);
                EXPECT_EQ(r.isErr, 0) << request;  // -99: two calls were inside the library at once
                EXPECT_EQ(r.value, "echo:" + request);
            }
        });
    }
    for (auto& c : clients) c.join();
    unsetenv("SI_FIXTURE_INIT_LOG");
    // INIT ran once for all four objects.
    EXPECT_EQ(readBytes(inits), "INIT\n");
    EXPECT_EQ(bureau.log(), std::vector<std::string>{kLoaded + bureau.tag()});
}

TEST_F(NhSiBsn, TheLogIsMovedAsideOnceItHasReachedItsLimit) {
    // Under the limit: the load's line is appended. At the limit then: the
    // refusal's line starts a new file, the old one moved to the archive
    // name of that second, replacing a file of that name.
    const std::string path = SiLogPath(bureau.folder());
    // The log is filled to 10 bytes below kSiLogLimit.
    const std::string before(kSiLogLimit - 10, 'x');
    writeBytes(path, before);
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> archives;
    // Archives are made in advance for this second and the next seven, so whichever second the
    // move happens in, a file of that name already exists and must be replaced. Exactly one of
    // them must change.
    for (int s = 0; s < 8; ++s) {
        std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
        archives.push_back(bureau.folder() + "/南海医保调用出错日志" + stamp + ".txt");
        writeBytes(archives.back(), "an older archive");
    }

    auto r = bureau.call("99|NOPE|01|57", 500, 1);
    ASSERT_EQ(r.isErr, -1);
    // The new log file holds only the refusal's line.
    EXPECT_EQ(bureau.log(), std::vector<std::string>{"-- 输入：99|NOPE|01|57， 输出: 找不到交易流水号：NOPE"});
    int moved = 0;
    for (const std::string& archive : archives) {
        const std::string content = readBytes(archive);
        if (content == "an older archive") continue;
        ++moved;
        // The moved file keeps the filler bytes, followed by the load line that was appended
        // before the move.
        EXPECT_EQ(content.substr(0, before.size()), before);
        const std::string appended = text::GbkToUtf8(content.substr(before.size()));
        EXPECT_TRUE(std::regex_match(appended, std::regex(".{19}-- 启动南海社保Dll成功\\[NhHandle=[0-9]+\\]\r\n")))
            << appended;
    }
    EXPECT_EQ(moved, 1);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bureau.folder()))
        files += entry.path().filename().string().starts_with("南海医保调用出错日志");
    // Eight archives plus the new log: the move replaced an archive rather than adding a file.
    EXPECT_EQ(files, archives.size() + 1);
}

// The first call has a blank entry and the second a blank path; log.txt must still not exist
// afterwards.
TEST(SiLog, AnEntryIsOneGbkLineAndAnEmptyOneIsNotWritten) {
    TempDir dir;
    const std::string path = dir.file("log.txt");
    WriteSiLog(path, " \t\r\n ", kSiLogLimit);
    WriteSiLog("  ", "2026-03-01 08:05:09-- x", kSiLogLimit);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A line break inside stays inside the line; what GBK lacks becomes "?".
    WriteSiLog(path, "2026-03-01 08:05:09-- 输出: 第一行\r\n第二行 😀", kSiLogLimit);
    WriteSiLog(path, "2026-03-01 08:05:10-- next", kSiLogLimit);
    // The CR LF inside the entry becomes two spaces, the emoji becomes "?", and each entry ends in
    // CR LF.
    EXPECT_EQ(text::GbkToUtf8(readBytes(path)),
              "2026-03-01 08:05:09-- 输出: 第一行  第二行 ?\r\n2026-03-01 08:05:10-- next\r\n");
}

TEST_F(NhSiBsn, TheServersOwnCallersReadTheAnswerThemselves) {
    // SendSiRequest trims the request and reports the -1 answer as refused() with the bureau's
    // text.
    SiReply refused = SendSiRequest(bureau.server(), " 99|NOPE|01|57 ", 500);
    EXPECT_TRUE(refused.refused());
    EXPECT_EQ(refused.value, "找不到交易流水号：NOPE");
    SiReply done = SendSiRequest(bureau.server(), kChange, 500);
    EXPECT_EQ(done.isErr, 0);
    EXPECT_EQ(done.value, kChanged);
    // Logging is off for these callers, so only the load line appears.
    EXPECT_EQ(bureau.log().size(), 1u);  // the load: their logging is off
}

}  // namespace
}  // namespace oriel::test
