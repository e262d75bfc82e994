// Calls through the real orielhost: parameter forms, JSON value forms,
// failures, request errors, object life and context, concurrency.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "tests/host/host_process.h"

namespace oriel::hosttest {
namespace {

// HRESULTs as the signed 32-bit numbers the host writes into its JSON replies.
constexpr int kUnexpected = -2147418113;        // E_UNEXPECTED
constexpr int kUnknownName = -2147352570;       // DISP_E_UNKNOWNNAME
constexpr int kMemberNotFound = -2147352573;    // DISP_E_MEMBERNOTFOUND
constexpr int kBadParamCount = -2147352562;     // DISP_E_BADPARAMCOUNT
constexpr int kTypeMismatch = -2147352571;      // DISP_E_TYPEMISMATCH
constexpr int kOverflow = -2147352566;          // DISP_E_OVERFLOW
constexpr int kInvalidArg = -2147024809;        // E_INVALIDARG
constexpr int kDisconnected = -2147417848;      // RPC_E_DISCONNECTED
constexpr int kAccessDenied = -2147024891;      // E_ACCESSDENIED
constexpr int kClassString = -2147221005;       // CO_E_CLASSSTRING

class HostCalls : public ::testing::Test {
protected:
    // One host and one workspace serve the whole suite, so all tests share the events file and
    // must pick out their own objects by instance number.
    static void SetUpTestSuite() {
        workspace = new Workspace;
        host = new HostProcess(*workspace, {"--listen", "127.0.0.1:0"});
    }
    static void TearDownTestSuite() {
        delete host;
        delete workspace;
    }
    // The lines of the event file that mention object `n`, in order.
    static std::vector<std::string> eventsOf(int n) {
        std::vector<std::string> out;
        std::istringstream in(workspace->events());
        // The number must be followed by a space or end the line, so object 1 does not match the
        // lines of object 12.
        std::regex mine(".* " + std::to_string(n) + "( .*)?");
        for (std::string line; std::getline(in, line);)
            if (std::regex_match(line, mine)) out.push_back(line);
        return out;
    }
    // The first out argument of State is the object's instance number, which the event lines use.
    static int instanceOf(const std::string& id) { return host->invoke(id, "State").body["args"][0].get<int>(); }

    static inline Workspace* workspace = nullptr;
    static inline HostProcess* host = nullptr;
};

TEST_F(HostCalls, EveryParameterComesBackAfterTheCallWithAndWithoutTypeInformation) {
    struct Case {
        const char* progId;
        json args;
        json expectedArgs;
    };
    const json date = {{"$date", "2026-03-01T08:05:09"}};
    const Case cases[] = {
        // Declared types: "5" is coerced to the integer 5, the trailing out
        // parameter may be left out, and every parameter is returned.
        {kTestProgId,
         {"5", "世界", 1.5, date, 10, "你好", 2.25, {{"$date", "2026-03-01"}}, "x", false},
         {5, "世界", 1.5, date, 15, "你好世界", 3.75, {{"$date", "2026-03-02T00:00:00"}}, {"x", 5}, true,
          "2026-03-01 08:05:09"}},
        // No type information: arguments go by value as given and come back
        // as the object left them.
        {kUntypedProgId,
         {5, "世界", 1.5, date, 10, "你好", 2.25, {{"$date", "2026-03-01"}}, "x", false, ""},
         {5, "世界", 1.5, date, 15, "你好世界", 3.75, {{"$date", "2026-03-02T00:00:00"}}, {"x", 5}, true,
          "2026-03-01 08:05:09"}},
    };
    // Each prog id gets a fresh object, which is released at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progId);
        std::string id = host->create(c.progId);
        Reply r = host->invoke(id, "mix", c.args);  // names compare without regard to case
        ASSERT_EQ(r.status, 200) << r.text;
        EXPECT_EQ(r.body["hresult"], 0);
        EXPECT_EQ(r.body["result"], true);
        // Both forms return 11 arguments, including the trailing out parameter that the typed case
        // left out.
        EXPECT_EQ(r.body["args"], c.expectedArgs);
        EXPECT_FALSE(r.body.contains("error"));
        EXPECT_EQ(host->release(id).status, 200);
    }
}

TEST_F(HostCalls, JsonValueFormsRoundTripThroughAVariant) {
    struct Case {
        json in;
        json out;
        const char* variantType;
    };
    // -2147483648 is the smallest 32-bit integer and stays Integer, while 3000000000 needs Int64.
    // Dates always come back in the T form with seconds; 1899-12-30 is the zero of OLE dates.
    const Case cases[] = {
        {nullptr, nullptr, "Null"},
        {42, 42, "Integer"},
        {-2147483648LL, -2147483648LL, "Integer"},
        {3000000000LL, 3000000000LL, "Int64"},
        {2.5, 2.5, "Double"},
        {"汉字 and \"quotes\"", "汉字 and \"quotes\"", "OleStr"},
        {"", "", "OleStr"},
        {true, true, "Boolean"},
        {false, false, "Boolean"},
        {{{"$date", "2026-03-01T08:05:09"}}, {{"$date", "2026-03-01T08:05:09"}}, "Date"},
        {{{"$date", "2026-03-01 08:05:09.250"}}, {{"$date", "2026-03-01T08:05:09.250"}}, "Date"},
        {{{"$date", "1899-12-30"}}, {{"$date", "1899-12-30T00:00:00"}}, "Date"},
        {{{"$packet", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">病人</DATAPACKET>"}},
         {{"$packet", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">病人</DATAPACKET>"}},
         "Array Byte"},
        {{{"$packet", "<DATAPACKET Version=\"2.0\"/>"}}, {{"$packet", "<DATAPACKET Version=\"2.0\"/>"}}, "Array Byte"},
        {{{"$bytes", "AAEC/w=="}}, {{"$bytes", "AAEC/w=="}}, "Array Byte"},
        {{{"$bytes", ""}}, {{"$bytes", ""}}, "Array Byte"},
        // Bytes that are XML text come back as a packet; a packet form that
        // is not XML comes back as bytes.
        {{{"$bytes", "PD94bWwvPg=="}}, {{"$packet", "<?xml/>"}}, "Array Byte"},
        {{{"$packet", "plain"}}, {{"$bytes", "cGxhaW4="}}, "Array Byte"},
        {{{"$empty", true}}, {{"$empty", true}}, "Empty"},
        {json::array(), json::array(), "Array Variant"},
        {{1, "a", {true, nullptr}, {{"$date", "2026-03-01T00:00:00"}}},
         {1, "a", {true, nullptr}, {{"$date", "2026-03-01T00:00:00"}}},
         "Array Variant"},
    };
    std::string id = host->create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.dump());
        // Echo returns its argument both as the result and through its parameter; TypeOf names the
        // VARIANT type the host built from the same JSON value.
        Reply echo = host->invoke(id, "Echo", json::array({c.in}));
        ASSERT_EQ(echo.status, 200) << echo.text;
        EXPECT_EQ(echo.body["result"], c.out);
        EXPECT_EQ(echo.body["args"][0], c.out);
        EXPECT_EQ(host->invoke(id, "TypeOf", json::array({c.in})).body["result"], c.variantType);
    }
    host->release(id);
}

TEST_F(HostCalls, AFailingMethodAnswersItsHresultErrorInformationAndOutValues) {
    std::string id = host->create();
    // The method is named by dispid instead of by name.
    Reply r = host->post("/v1/objects/" + id + "/invoke", {{"dispid", 4}, {"args", {"病床已满", 0}}});
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["hresult"], kUnexpected);
    EXPECT_EQ(r.body["error"], json({{"source", kTestErrorSource}, {"description", "病床已满"}, {"hresult", kUnexpected}}));
    EXPECT_EQ(r.body["args"], json({"病床已满", 7}));  // what the method wrote before failing
    EXPECT_TRUE(r.body["result"].is_null());
    // A description the object made badly keeps its text: the unpaired
    // surrogate becomes U+FFFD.
    Reply broken = host->invoke(id, "Fail", {"surrogate:病床已满", 0});
    EXPECT_EQ(broken.body["error"]["description"], "\xEF\xBF\xBD病床已满") << broken.text;
    // The object lives on.
    EXPECT_EQ(host->invoke(id, "Echo", {1}).body["result"], 1);
    host->release(id);
}

TEST_F(HostCalls, BadRequestsAreAnsweredClearlyAndTheHostKeepsServing) {
    std::string id = host->create();
    // A released object's id, used for the 404 cases below.
    std::string released = host->create();
    host->release(released);
    const std::string invoke = "/v1/objects/" + id + "/invoke";
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        std::string token;
        int status;
        int hresult;
        const char* message;
    };
    const Case cases[] = {
        {"unknown method", "POST", invoke, R"({"method":"Nope","args":[]})", "oriel-demo", 400, kUnknownName, "Nope"},
        {"unknown dispid", "POST", invoke, R"({"dispid":99})", "oriel-demo", 400, kMemberNotFound, "DISPID 99"},
        {"too few arguments", "POST", invoke, R"({"method":"Mix","args":[1,"a"]})", "oriel-demo", 400, kBadParamCount,
         "Mix takes 10 to 11 arguments"},
        {"too many arguments", "POST", invoke, R"({"method":"Echo","args":[1,2]})", "oriel-demo", 400, kBadParamCount,
         "2 given"},
        {"text for an integer", "POST", invoke,
         R"({"method":"Mix","args":["abc","",0,0,0,"",0,0,null,false]})", "oriel-demo", 400, kTypeMismatch,
         "'abc' is not a valid integer value"},
        {"null for a string", "POST", invoke, R"({"method":"Mix","args":[1,null,0,0,0,"",0,0,null,false]})",
         "oriel-demo", 400, kTypeMismatch, "piText"},
        {"integer too large", "POST", invoke,
         R"({"method":"Mix","args":[30000000000,"",0,0,0,"",0,0,null,false]})", "oriel-demo", 400, kOverflow, "piNum"},
        {"bad date", "POST", invoke, R"({"method":"Echo","args":[{"$date":"2026-13-01"}]})", "oriel-demo", 400,
         kInvalidArg, "not a valid date"},
        {"bad base64", "POST", invoke, R"({"method":"Echo","args":[{"$bytes":"abc"}]})", "oriel-demo", 400, kInvalidArg,
         "base64"},
        {"unknown tag", "POST", invoke, R"({"method":"Echo","args":[{"$blob":1}]})", "oriel-demo", 400, kInvalidArg,
         "$blob"},
        // A value without a VARIANT form is named by its parameter, whatever
        // comes after it in the body (here the method's name).
        {"bad date deep in an array", "POST", invoke,
         R"({"args":[[1,[{"$date":"2026-02-30"},{"$packet":"<x/>"}],3]],"method":"Echo"})", "oriel-demo", 400,
         kInvalidArg, "argument 1 (piValue) of Echo: '2026-02-30' is not a valid date"},
        {"a tag with two members", "POST", invoke, R"({"method":"Echo","args":[{"$empty":true,"$bytes":""}]})",
         "oriel-demo", 400, kInvalidArg, "exactly one member"},
        {"a member given twice", "POST", invoke, R"({"method":"Echo","method":"Mix","args":[1]})", "oriel-demo", 400,
         kInvalidArg, "appears twice"},
        {"arrays nested too deep", "POST", invoke,
         R"({"method":"Echo","args":[)" + std::string(100, '[') + std::string(100, ']') + "]}", "oriel-demo", 400,
         kInvalidArg, "nest deeper"},
        {"NUL inside a text", "POST", invoke, R"({"method":"Echo","args":["SELECT 1\u0000 WHERE 1=0"]})", "oriel-demo",
         400, kInvalidArg, "argument 1 (piValue) of Echo: the text holds a NUL"},
        {"NUL inside a text in an array", "POST", invoke, R"({"method":"Echo","args":[[1,["a\u0000"]]]})",
         "oriel-demo", 400, kInvalidArg, "NUL"},
        {"body not JSON", "POST", invoke, R"({"method": )", "oriel-demo", 400, kInvalidArg, "not valid JSON"},
        {"no method named", "POST", invoke, R"({"args":[]})", "oriel-demo", 400, kInvalidArg, "\"method\""},
        {"args not an array", "POST", invoke, R"({"method":"Echo","args":5})", "oriel-demo", 400, kInvalidArg, "args"},
        {"unknown object", "POST", "/v1/objects/00112233445566778899aabbccddeeff/invoke", R"({"method":"Echo"})",
         "oriel-demo", 404, kDisconnected, "no object"},
        {"released object", "POST", "/v1/objects/" + released + "/invoke", R"({"method":"Echo","args":[1]})",
         "oriel-demo", 404, kDisconnected, "no object"},
        {"release twice", "DELETE", "/v1/objects/" + released, "", "oriel-demo", 404, kDisconnected, "no object"},
        {"unknown class", "POST", "/v1/objects", R"({"progid":"No.Such"})", "oriel-demo", 404, kClassString, "No.Such"},
        {"no class named", "POST", "/v1/objects", R"({"name":"x"})", "oriel-demo", 400, kInvalidArg, "progid"},
        {"missing token", "POST", invoke, R"({"method":"Echo","args":[1]})", "", 401, kAccessDenied, "bearer token"},
        {"wrong token", "POST", invoke, R"({"method":"Echo","args":[1]})", "oriel-demo2", 401, kAccessDenied,
         "bearer token"},
        {"no such endpoint", "GET", "/v2/things", "", "oriel-demo", 404, -2147467263, "no such endpoint"},
    };
    // Each case needs the given status, the same HRESULT at the top level and inside error, and a
    // description that contains the case's text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = host->request(c.method, c.path, c.body, c.token);
        EXPECT_EQ(r.status, c.status) << r.text;
        EXPECT_EQ(r.body["hresult"], c.hresult) << r.text;
        EXPECT_EQ(r.body["error"]["hresult"], c.hresult);
        EXPECT_NE(r.body["error"]["description"].get<std::string>().find(c.message), std::string::npos) << r.text;
    }
    // Health checks answer without a token.
    EXPECT_EQ(host->request("GET", "/healthz", "", "").status, 200);
    // The object made before all the bad requests still answers.
    EXPECT_EQ(host->invoke(id, "Echo", {"still here"}).body["result"], "still here");
    host->release(id);
}

TEST_F(HostCalls, ObjectsAreActivatedInTheirContextAndDeactivatedBeforeRelease) {
    std::string id = host->create();
    Reply state = host->invoke(id, "State");
    ASSERT_EQ(state.status, 200) << state.text;
    // The instance number picks out this object's lines in the events file.
    int n = state.body["args"][0];
    EXPECT_EQ(state.body["args"][1], 1);     // activated once, before the first call
    EXPECT_EQ(state.body["args"][2], true);  // with its object context current
    EXPECT_EQ(host->release(id).status, 200);
    // Release must deactivate the object before destroying it.
    EXPECT_EQ(eventsOf(n), (std::vector<std::string>{"created " + std::to_string(n),
                                                     "activated " + std::to_string(n) + " with-context",
                                                     "deactivated " + std::to_string(n),
                                                     "destroyed " + std::to_string(n)}));
}

TEST_F(HostCalls, ASecondObjectIsCreatedAndActivatedInTheCreatorsContext) {
    std::string id = host->create();
    int parent = instanceOf(id);

    // Dropped by its creator: deactivated and released when the call ends.
    Reply dropped = host->invoke(id, "Spawn", {false});
    ASSERT_EQ(dropped.status, 200) << dropped.text;
    EXPECT_EQ(dropped.body["args"][1], "same-context");
    // The result is the spawned object's instance number.
    int first = dropped.body["result"];
    EXPECT_EQ(eventsOf(first).back(), "destroyed " + std::to_string(first));
    // All four events (created, activated, deactivated, destroyed) happened within the Spawn call.
    EXPECT_EQ(eventsOf(first).size(), 4u) << workspace->events();

    // Kept by its creator: lives until the creator is released, and is
    // deactivated after it.
    Reply kept = host->invoke(id, "Spawn", {true});
    int second = kept.body["result"];
    EXPECT_EQ(eventsOf(second), (std::vector<std::string>{"created " + std::to_string(second),
                                                          "activated " + std::to_string(second) + " with-context"}));
    host->release(id);
    std::string events = workspace->events();
    auto at = [&](const std::string& line) { return events.find(line + "\n"); };
    // find gives a position in the file, so the smaller one was written first: the parent is
    // deactivated before the child it kept.
    EXPECT_LT(at("deactivated " + std::to_string(parent)), at("deactivated " + std::to_string(second)));
    EXPECT_NE(at("destroyed " + std::to_string(second)), std::string::npos);
}

TEST_F(HostCalls, CallsOnOneObjectNeverOverlapWhileDifferentObjectsRunInParallel) {
    struct Case {
        bool sameObject;
        int waitMillis;
        int met;  // how many calls were inside Meet together
    };
    // With two objects, both calls meet inside Meet within the generous 20-second wait, so each
    // sees 2. With one object the calls run one after the other, each waits 700 ms alone, and each
    // sees 1.
    for (const Case& c : {Case{false, 20000, 2}, Case{true, 700, 1}}) {
        SCOPED_TRACE(c.sameObject ? "one object" : "two objects");
        std::string a = host->create();
        // The one-object case sends both calls to the same id.
        std::string b = c.sameObject ? a : host->create();
        EXPECT_EQ(a == b, c.sameObject);
        auto meet = [&](const std::string& id) { return host->invoke(id, "Meet", {2, c.waitMillis}); };
        auto first = std::async(std::launch::async, meet, a);
        auto second = std::async(std::launch::async, meet, b);
        Reply r1 = first.get(), r2 = second.get();
        EXPECT_EQ(r1.body["result"], c.met) << r1.text;
        EXPECT_EQ(r2.body["result"], c.met) << r2.text;
        host->release(a);
        // The shared object is released only once; a second release is answered with 404.
        if (b != a) host->release(b);
    }
}

}  // namespace
}  // namespace oriel::hosttest
