#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <unordered_set>

#include "platform/automation/errorinfo.h"
#include "platform/automation/errors.h"
#include "platform/automation/guid.h"

namespace oriel {
namespace {

TEST(Guid, TextFormAndMemoryLayout) {
    const char* text = "{EB219982-546D-496C-B142-AAFA9B919E58}";
    GUID g = GUID::parse(text);
    EXPECT_EQ(g.Data1, 0xEB219982u);
    EXPECT_EQ(g.Data2, 0x546D);
    EXPECT_EQ(g.Data3, 0x496C);
    EXPECT_EQ(g.Data4[0], 0xB1);
    EXPECT_EQ(g.Data4[7], 0x58);
    EXPECT_EQ(g.toString(), text);
    EXPECT_EQ(GUID::parse("{eb219982-546d-496c-b142-aafa9b919e58}"), g);

    // IID_IDispatch as COM lays it out in memory on a little-endian machine.
    const unsigned char dispatchBytes[16] = {0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    EXPECT_EQ(std::memcmp(&IID_IDispatch, dispatchBytes, 16), 0);
    EXPECT_EQ(IID_IUnknown.toString(), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(IID_IClassFactory.toString(), "{00000001-0000-0000-C000-000000000046}");
    EXPECT_EQ(IID_IDispatch.toString(), "{00020400-0000-0000-C000-000000000046}");

    const char* bad[] = {"", "EB219982-546D-496C-B142-AAFA9B919E58", "{EB219982-546D-496C-B142-AAFA9B919E5}",
                         "{EB219982-546D-496C-B142-AAFA9B919E5G}", "{EB219982-546D-496C-B142AAAFA9B919E58}",
                         "{EB219982-546D-496C-B142-AAFA9B919E58}x"};
    for (const char* t : bad) {
        EXPECT_FALSE(GUID::tryParse(t)) << t;
        EXPECT_THROW(GUID::parse(t), Error);
    }
}

TEST(Guid, HashesForLookup) {
    std::unordered_set<GUID> set{IID_IUnknown, IID_IDispatch, IID_IClassFactory};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.count(GUID::parse("{00020400-0000-0000-C000-000000000046}")));
    EXPECT_FALSE(set.count(GUID_NULL));
}

TEST(ErrorInfo, IsTakenOnceAndKeptPerThread) {
    ClearErrorInfo();
    EXPECT_FALSE(GetErrorInfo());
    SetErrorInfo(IID_IDispatch, "OrielPublic.PublicServer", "连接失败", 7);
    std::thread other([] { EXPECT_FALSE(GetErrorInfo()); });
    other.join();
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->iid, IID_IDispatch);
    EXPECT_EQ(info->source, "OrielPublic.PublicServer");
    EXPECT_EQ(info->description, "连接失败");
    EXPECT_EQ(info->helpContext, 7u);
    EXPECT_FALSE(GetErrorInfo());

    SetErrorInfo(IID_IUnknown, "a", "b");
    ClearErrorInfo();
    EXPECT_FALSE(GetErrorInfo());
}

TEST(Errors, CarryCodesAndMessages) {
    OleError e(E_UNEXPECTED);
    EXPECT_EQ(e.code(), hresultOf(0x8000FFFF));
    EXPECT_STREQ(e.what(), "Catastrophic failure");
    EXPECT_TRUE(FAILED(e.code()));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_STREQ(OleError(hresultOf(0x80041234)).what(), "OLE error 80041234");
    EXPECT_EQ(Error("x", 42).helpContext(), 42u);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, hresultOf(0x80020005));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hresultOf(0x80040154));
    EXPECT_EQ(E_INVALIDARG, hresultOf(0x80070057));
}

}  // namespace
}  // namespace oriel
