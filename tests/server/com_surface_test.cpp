// The object's COM surface: late-bound calls through the type information,
// early-bound calls through the function table, and the COM boundary when
// the database cannot be reached.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/automation/typeinfo.h"
#include "platform/automation/errorinfo.h"
#include "server_fixture.h"
#include "support/test_database.h"

namespace oriel::test {
namespace {

struct Outcome {
    HRESULT hr;
    std::string description;
    std::string text;
    LONG32 number;
    bool operator==(const Outcome&) const = default;
    friend void PrintTo(const Outcome& o, std::ostream* os) {
        *os << "{hr=" << std::hex << o.hr << std::dec << ", \"" << o.description << "\", text=\"" << o.text << "\"}";
    }
};

// Calls a method late-bound by DISPID and reads back its in/out text argument
// at index `textArg`.
Outcome lateBound(IPublicServer* server, DISPID id, std::vector<Variant> args, std::size_t textArg) {
    std::reverse(args.begin(), args.end());  // COM passes the last argument first
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO info;
    Variant result;
    HRESULT hr = server->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, &info, nullptr);
    Outcome out{hr, "", "", 0};
    if (hr == DISP_E_EXCEPTION) {
        out.hr = info.scode;
        out.description = Bstr::copyOf(info.bstrDescription).toUtf8();
        ClearExcepInfo(&info);
    }
    std::reverse(args.begin(), args.end());
    out.text = args[textArg].toText() + "|";
    return out;
}

Outcome described(HRESULT hr) {
    auto info = GetErrorInfo();
    return Outcome{hr, info ? info->description : "", "", 0};
}

// The function table: IUnknown 3, IDispatch 4, IAppServer 7, then the own slots.
template <typename Fn>
Fn slot(IPublicServer* server, int own) {
    void** table = *reinterpret_cast<void***>(server);
    return reinterpret_cast<Fn>(table[3 + 4 + 7 + own - 1]);
}

class ComSurface : public ::testing::Test {
protected:
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};
};

TEST_F(ComSurface, DispidsAndSlotsOfTheLastFiveReachTheSameMethods) {
    using FourInts = HRESULT (*)(IPublicServer*, LONG32, LONG32, LONG32, BSTR*);
    // AdPatModStDept: DISPID 25, slot 28.
    {
        BSTR error = Bstr("x").detach();
        Outcome early = described(slot<FourInts>(server.p, 28)(server.p, 5001, 101, 1, &error));
        early.text = Bstr::attach(error).toUtf8() + "|";
        Outcome late = lateBound(server.p, 25, {Variant(5001), Variant(101), Variant(1), Variant("x")}, 3);
        EXPECT_EQ(early, late);
    }
    // NhSiBsn: DISPID 26, slot 25; NhSiReg 27/26; NhSiUdCd 28/27; ClinPatMan 29/29.
    using Bsn = HRESULT (*)(IPublicServer*, BSTR, LONG32, LONG32, BSTR*, LONG32*);
    Bstr request("99|0|01|57"), reply("");
    LONG32 isErr = 0;
    Outcome early = described(slot<Bsn>(server.p, 25)(server.p, request.get(), 1024, 0, reply.out(), &isErr));
    early.text = reply.toUtf8() + "|";
    EXPECT_EQ(early, lateBound(server.p, 26, {Variant("99|0|01|57"), Variant(1024), Variant(0), Variant(""), Variant(0)}, 3));

    using Reg = HRESULT (*)(IPublicServer*, LONG32, LONG32, LONG32, LONG32*, BSTR*);
    Bstr value("");
    early = described(slot<Reg>(server.p, 26)(server.p, 5001, 57, 0, &isErr, value.out()));
    early.text = value.toUtf8() + "|";
    EXPECT_EQ(early, lateBound(server.p, 27, {Variant(5001), Variant(57), Variant(0), Variant(0), Variant("")}, 4));

    using UdCd = HRESULT (*)(IPublicServer*, DATE, BSTR*, LONG32*);
    early = described(slot<UdCd>(server.p, 27)(server.p, 46082.0, value.out(), &isErr));
    early.text = value.toUtf8() + "|";
    EXPECT_EQ(early, lateBound(server.p, 28, {Variant(OleDate{46082.0}), Variant(""), Variant(0)}, 1));

    using Clin = HRESULT (*)(IPublicServer*, BSTR, VARIANT, VARIANT, VARIANT, BSTR*);
    Bstr mzNo("MZ-NONE");
    BSTR saved = Bstr("x").detach();
    early = described(slot<Clin>(server.p, 29)(server.p, mzNo.get(), Variant::Null(), Variant::Null(), Variant::Null(), &saved));
    early.text = Bstr::attach(saved).toUtf8() + "|";
    EXPECT_EQ(early.text, "|");  // nothing to save: done, the error text empty
    EXPECT_EQ(early, lateBound(server.p, 29, {Variant("MZ-NONE"), Variant::Null(), Variant::Null(), Variant::Null(), Variant("x")}, 4));

    // The names resolve to those DISPIDs.
    for (auto [name, id] : {std::pair{u"AdPatModStDept", 25}, {u"NhSiBsn", 26}, {u"nhsireg", 27}, {u"NhSiUdCd", 28},
                            {u"ClinPatMan", 29}}) {
        OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
        DISPID found = 0;
        ASSERT_EQ(server->GetIDsOfNames(GUID_NULL, names, 1, 0, &found), S_OK);
        EXPECT_EQ(found, id);
    }
}

TEST_F(ComSurface, LateBoundCallsCheckArgumentsAndReturnOutValues) {
    // PatToDb2 leaves its text as passed, and it comes back by reference.
    BSTR text = Bstr("kept").detach();
    Variant args[2];
    args[0].vt = VT_BSTR | VT_BYREF;
    args[0].pbstrVal = &text;
    args[1] = Variant(7);
    DISPPARAMS params{args, nullptr, 2, 0};
    UINT argErr = 99;
    EXPECT_EQ(server->Invoke(18, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr), S_OK);
    EXPECT_EQ(Bstr::attach(text).toUtf8(), "kept");
    args[0].vt = VT_EMPTY;

    params.cArgs = 1;
    EXPECT_EQ(server->Invoke(18, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(server->Invoke(4711, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr),
              DISP_E_MEMBERNOTFOUND);
    Variant wrong[2] = {Variant("text"), Variant("not a number")};
    DISPPARAMS bad{wrong, nullptr, 2, 0};
    EXPECT_EQ(server->Invoke(18, GUID_NULL, 0, DISPATCH_METHOD, &bad, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);  // the first argument, which COM passes last
}

TEST_F(ComSurface, TypeInformationDescribesTheInterface) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(server->GetTypeInfo(0, 0, &info), S_OK);
    const InterfaceInfo* described = info->GetInterfaceInfo();
    EXPECT_EQ(described->iid, IID_IPublicServer);
    ASSERT_EQ(described->methods.size(), 7u + 29u);
    EXPECT_EQ(described->methods[7].name, "MsgReadSet");
    EXPECT_EQ(described->findByDispid(26)->help, "南海社保处理业务接口");
    EXPECT_EQ(described->findByName("confirm")->retval()->type, VT_BOOL);
}

TEST(ComBoundary, UnreachableDatabaseFailsTheCallUntilItComesBack) {
    TestDatabase db;
    std::string away = db.name() + "_away";
    TestDatabase::admin("ALTER DATABASE " + db.name() + " RENAME TO " + away);
    ServerLibrary library(db.dataSource());
    Ref<IPublicServer> server{library.create()};  // made all the same, disconnected

    Variant names, data, in, owner;
    LONG32 count = 0;
    Bstr provider("dspInfect"), none;
    EXPECT_EQ(server->AS_GetRecords(provider.get(), -1, &count, 1, none.get(), &in, &owner, data.out()), E_UNEXPECTED);
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "OrielPublic.PublicServer");
    EXPECT_NE(info->description.find("does not exist"), std::string::npos) << info->description;

    TestDatabase::admin("ALTER DATABASE " + away + " RENAME TO " + db.name());
    EXPECT_EQ(server->AS_GetRecords(provider.get(), -1, &count, 1, none.get(), &in, &owner, data.out()), S_OK);
    EXPECT_GT(count, 0);
}

TEST(ComBoundary, AnObjectThatCannotBeMadeFailsCreationAndLeavesNothingAlive) {
    ServerLibrary library("unused");
    // The settings beside the library cannot be read: a folder stands there.
    const std::string ini = library.folder() + "/OrielPublic.ini";
    std::filesystem::remove(ini);
    std::filesystem::create_directory(ini);

    using GetClassObject = HRESULT (*)(const CLSID&, const IID&, void**);
    auto get = reinterpret_cast<GetClassObject>(library.symbol("DllGetClassObject"));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(get(CLSID_PublicServer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPublicServer, &object), E_UNEXPECTED);
    EXPECT_EQ(object, nullptr);
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "OrielPublic.PublicServer");
    EXPECT_NE(info->description.find("not a regular file"), std::string::npos) << info->description;
    factory->Release();
    auto canUnload = reinterpret_cast<HRESULT (*)()>(library.symbol("DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
}  // namespace oriel::test
