#include "server/registration/registration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/automation/errorinfo.h"
#include "platform/registry/com_runtime.h"
#include "platform/registry/registry_file.h"
#include "registry/registry_dump.h"
#include "registry/temp_registry.h"
#include "server/com/interfaces.h"

namespace oriel {
namespace {

using registry::RegistryFile;
using test::dump;
using test::sorted;

// Another server's registration, which ours must leave alone.
const std::vector<std::string> kForeign = {
    "CLSID\\{11111111-2222-3333-4444-555555555555}|@=Other Object",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32|@=/opt/other/other.so",
    "Other.Object\\Clsid|@={11111111-2222-3333-4444-555555555555}",
};

// The category stays after unregistration: other servers share it.
const std::string kCategory =
    "Component Categories\\{13E85B3C-9508-11D2-AB63-00C04FA35CFA}|409=Data-packet application servers";

std::vector<std::string> registrationOf(const std::string& library, const std::string& folder) {
    const std::string c = "CLSID\\{EB219982-546D-496C-B142-AAFA9B919E58}";
    const std::string t = "TypeLib\\{3720FBEC-8C47-4ACF-B906-97328CC1D955}\\1.0";
    const std::string i = "Interface\\{E6F33A24-EF8F-493A-957E-A59C98154C4D}";
    const std::string marshaler = "{00020424-0000-0000-C000-000000000046}";
    return {
        c + "|@=PublicServer Object",
        c + "\\InprocServer32|@=" + library,
        c + "\\InprocServer32|ThreadingModel=Apartment",
        c + "\\ProgID|@=OrielPublic.PublicServer",
        "OrielPublic.PublicServer|@=PublicServer Object",
        "OrielPublic.PublicServer\\Clsid|@={EB219982-546D-496C-B142-AAFA9B919E58}",
        c + "\\Version|@=1.0",
        c + "\\TypeLib|@={3720FBEC-8C47-4ACF-B906-97328CC1D955}",
        c + "|Pooled=1",
        c + "|MaxObjects=30",
        c + "|Timeout=19",
        c + "|Singleton=0",
        c + "\\Implemented Categories\\{13E85B3C-9508-11D2-AB63-00C04FA35CFA}",
        kCategory,
        "AppID\\{EB219982-546D-496C-B142-AAFA9B919E58}|@=PublicServer Object",
        c + "|AppID={EB219982-546D-496C-B142-AAFA9B919E58}",
        c + "|Sockets=1",
        c + "|Web=1",
        t + "|@=OrielPublic Library",
        t + "\\FLAGS|@=0",
        t + "\\HELPDIR|@=" + folder,
        t + "\\0\\win32|@=" + library,
        i + "|@=IPublicServer",
        i + "\\ProxyStubClsid|@=" + marshaler,
        i + "\\ProxyStubClsid32|@=" + marshaler,
        i + "\\TypeLib|@={3720FBEC-8C47-4ACF-B906-97328CC1D955}",
        i + "\\TypeLib|Version=1.0",
    };
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return sorted(std::move(a));
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryFile().update([](registry::Registry& r) {
            r.setValue("CLSID\\{11111111-2222-3333-4444-555555555555}", "", "Other Object");
            r.setValue("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", "/opt/other/other.so");
            r.setValue("Other.Object\\Clsid", "", "{11111111-2222-3333-4444-555555555555}");
        });
    }
    test::TempRegistry temp;
    // No short names on Linux: a path with blanks is written as it is.
    const std::string library = "/opt/oriel server/lib/OrielPublic.so";
};

TEST_F(Registration, WritesExactlyTheTableOnceHoweverOftenItRuns) {
    ASSERT_EQ(RegisterPublicServer(library), S_OK);
    const std::string once = temp.read();
    EXPECT_EQ(dump(RegistryFile().load()), plus(registrationOf(library, "/opt/oriel server/lib"), kForeign));

    ASSERT_EQ(RegisterPublicServer(library), S_OK);
    EXPECT_EQ(temp.read(), once);

    // From elsewhere: the same keys, the new place.
    ASSERT_EQ(RegisterPublicServer("/srv/OrielPublic.so"), S_OK);
    EXPECT_EQ(dump(RegistryFile().load()), plus(registrationOf("/srv/OrielPublic.so", "/srv"), kForeign));

    CLSID clsid;
    EXPECT_EQ(registry::CLSIDFromProgID(kProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PublicServer);
}

TEST_F(Registration, UnregisteringLeavesNoneOfItsKeys) {
    ASSERT_EQ(RegisterPublicServer(library), S_OK);
    ASSERT_EQ(UnregisterPublicServer(), S_OK);
    EXPECT_EQ(dump(RegistryFile().load()), plus({kCategory, "AppID", "Interface", "TypeLib"}, kForeign));
    EXPECT_EQ(UnregisterPublicServer(), S_OK);
}

TEST(RegistrationWithoutRegistry, UnregisteringNothingWritesNothing) {
    test::TempRegistry temp;
    EXPECT_EQ(UnregisterPublicServer(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(temp.path()));
}

TEST_F(Registration, RelativeLibraryPathIsMadeAbsolute) {
    ASSERT_EQ(RegisterPublicServer("lib/../bin/OrielPublic.so"), S_OK);
    std::string expected = (std::filesystem::current_path() / "bin/OrielPublic.so").string();
    EXPECT_EQ(RegistryFile().load().value("CLSID\\{EB219982-546D-496C-B142-AAFA9B919E58}\\InprocServer32", ""),
              expected);
}

TEST_F(Registration, FailuresAreReportedAndChangeNothing) {
    EXPECT_EQ(RegisterPublicServer(""), E_INVALIDARG);

    const std::string broken = "Oriel Registry Version 1\n[HKEY_CLASSES_ROOT\\A]\n\"V\"=oops\n";
    temp.write(broken);
    struct Case {
        HRESULT (*call)();
        HRESULT expected;
        const char* says;
    } cases[] = {
        {[] { return RegisterPublicServer("/srv/OrielPublic.so"); }, SELFREG_E_TYPELIB,
         "Cannot register the type library: "},
        {[] { return UnregisterPublicServer(); }, SELFREG_E_CLASS, "Cannot unregister the class: "},
    };
    for (const Case& c : cases) {
        ClearErrorInfo();
        EXPECT_EQ(c.call(), c.expected);
        auto info = GetErrorInfo();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->source, kErrorSource);
        EXPECT_NE(info->description.find(c.says), std::string::npos) << info->description;
        EXPECT_NE(info->description.find(temp.path() + ":3:"), std::string::npos) << info->description;
        EXPECT_EQ(temp.read(), broken);
    }
}

}  // namespace
}  // namespace oriel
