#include "platform/registry/com_runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "comobject/echo_server.h"
#include "platform/automation/errorinfo.h"
#include "platform/registry/registry_file.h"
#include "platform/registry/self_registration.h"
#include "temp_registry.h"

namespace oriel::registry {
namespace {

const std::string kEchoLibrary = ORIEL_TEST_COMOBJECT;
constexpr const char* kUnregistered = "{0A0B0C0D-0000-4000-8000-000000000001}";
constexpr const char* kNoServer = "{0A0B0C0D-0000-4000-8000-000000000002}";
constexpr const char* kMissingLibrary = "{0A0B0C0D-0000-4000-8000-000000000003}";
constexpr const char* kNoExport = "{0A0B0C0D-0000-4000-8000-000000000004}";
constexpr const char* kUnserved = "{0A0B0C0D-0000-4000-8000-000000000005}";

// Calls Add(a, b) on the object through IDispatch.
std::int32_t add(IDispatch* object, std::int32_t a, std::int32_t b) {
    OLECHAR name[] = u"Add";
    OLECHAR* names[] = {name};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    VARIANT args[2];
    args[0].vt = VT_I4, args[0].lVal = b;  // last argument first
    args[1].vt = VT_I4, args[1].lVal = a;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result{};
    EXPECT_EQ(object->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    return result.lVal;
}

class ObjectCreation : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryFile().update([](Registry& r) {
            auto registerClass = [&](const std::string& progId, const std::string& clsid, const char* library) {
                r.setValue(progId + "\\Clsid", "", clsid);
                r.setValue("CLSID\\" + clsid, "", progId);
                if (library) r.setValue("CLSID\\" + clsid + "\\InprocServer32", "", library);
            };
            registerClass(test::kEchoProgId, test::kEchoClsidText, kEchoLibrary.c_str());
            registerClass("OrielTest.NoServer", kNoServer, nullptr);
            registerClass("OrielTest.Missing", kMissingLibrary, "/nonexistent/dir/libmissing.so");
            registerClass("OrielTest.NoExport", kNoExport, "libm.so.6");
            registerClass("OrielTest.Unserved", kUnserved, kEchoLibrary.c_str());
            r.setValue("OrielTest.BadClsid\\Clsid", "", "not-a-guid");
        });
    }
    test::TempRegistry temp;
};

TEST_F(ObjectCreation, CreatesByProgIdOrClsid) {
    for (std::string name : {std::string(test::kEchoProgId), std::string("orieltest.ECHO"),
                             std::string(test::kEchoClsidText)}) {
        void* pointer = nullptr;
        ASSERT_EQ(CreateObject(name, IID_IDispatch, &pointer), S_OK) << name;
        auto* object = static_cast<IDispatch*>(pointer);
        EXPECT_EQ(add(object, 2, 40), 42);
        object->Release();
    }
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(test::kEchoProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, test::CLSID_Echo);
    void* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(test::CLSID_Echo, IID_IClassFactory, &factory), S_OK);
    void* object = nullptr;
    EXPECT_EQ(static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IID_IUnknown, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
    static_cast<IClassFactory*>(factory)->Release();
}

TEST_F(ObjectCreation, FailuresGiveTheirCodeAndAMessage) {
    struct Case {
        std::string name;
        IID iid;
        HRESULT expected;
        std::string says;  // "" : the server's own failure, no message of ours
    } cases[] = {
        {"OrielTest.Unknown", IID_IDispatch, CO_E_CLASSSTRING, "no class is registered with the ProgID 'OrielTest.Unknown'"},
        {"", IID_IDispatch, CO_E_CLASSSTRING, "is not a ProgID"},
        {std::string("CLSID\\") + test::kEchoClsidText, IID_IDispatch, CO_E_CLASSSTRING, "is not a ProgID"},
        {"{not a guid}", IID_IDispatch, CO_E_CLASSSTRING, "'{not a guid}' is not a class identifier"},
        {"OrielTest.BadClsid", IID_IDispatch, CO_E_CLASSSTRING, "'not-a-guid', which is not a class identifier"},
        {kUnregistered, IID_IDispatch, REGDB_E_CLASSNOTREG, std::string("Class not registered: ") + kUnregistered},
        {"OrielTest.NoServer", IID_IDispatch, REGDB_E_CLASSNOTREG, "names no InprocServer32 library"},
        {"OrielTest.Missing", IID_IDispatch, hresultFromWin32(ERROR_MOD_NOT_FOUND),
         "Cannot load the library '/nonexistent/dir/libmissing.so' of class " + std::string(kMissingLibrary) +
             ": /nonexistent/dir/libmissing.so: cannot open shared object file: No such file or directory"},
        {"OrielTest.NoExport", IID_IDispatch, CO_E_ERRORINDLL, "'libm.so.6' of class " + std::string(kNoExport) +
                                                                   " does not export DllGetClassObject"},
        {"OrielTest.Unserved", IID_IDispatch, CLASS_E_CLASSNOTAVAILABLE, "does not provide class " + std::string(kUnserved)},
        {test::kEchoProgId, IID_IClassFactory, E_NOINTERFACE, ""},
    };
    for (const Case& c : cases) {
        ClearErrorInfo();
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CreateObject(c.name, c.iid, &object), c.expected) << c.name;
        EXPECT_EQ(object, nullptr) << c.name;
        auto info = GetErrorInfo();
        if (c.says.empty()) {
            EXPECT_FALSE(info.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->source, kCreationErrorSource);
        EXPECT_NE(info->description.find(c.says), std::string::npos) << c.name << ": " << info->description;
    }
}

TEST_F(ObjectCreation, MalformedRegistryIsAReadError) {
    temp.write("Oriel Registry Version 1\nnot a key\n");
    void* object = nullptr;
    EXPECT_EQ(CreateObject(test::kEchoProgId, IID_IDispatch, &object), REGDB_E_READREGDB);
    auto info = GetErrorInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->description.find(temp.path() + ":2:"), std::string::npos) << info->description;
}

TEST_F(ObjectCreation, CreatesFromSeveralThreadsAtOnce) {
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                void* pointer = nullptr;
                if (CreateObject(test::kEchoClsidText, IID_IDispatch, &pointer) != S_OK) continue;
                if (add(static_cast<IDispatch*>(pointer), i, 1) == i + 1) ++created;
                static_cast<IDispatch*>(pointer)->Release();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(created, 100);
}

TEST(LibraryRegistration, RegistersAndUnregistersThroughTheLibrary) {
    test::TempRegistry temp;
    auto registered = RegisterLibrary(kEchoLibrary, false);
    EXPECT_EQ(registered.hr, S_OK);
    EXPECT_EQ(registered.message, "DllRegisterServer in '" + kEchoLibrary + "' succeeded.");
    EXPECT_EQ(RegistryFile().load().value(std::string("CLSID\\") + test::kEchoClsidText + "\\InprocServer32", ""),
              std::filesystem::canonical(kEchoLibrary).string());
    void* object = nullptr;
    ASSERT_EQ(CreateObject(test::kEchoProgId, IID_IDispatch, &object), S_OK);
    static_cast<IDispatch*>(object)->Release();

    auto unregistered = RegisterLibrary(kEchoLibrary, true);
    EXPECT_EQ(unregistered.hr, S_OK);
    EXPECT_EQ(unregistered.message, "DllUnregisterServer in '" + kEchoLibrary + "' succeeded.");
    EXPECT_EQ(CreateObject(test::kEchoProgId, IID_IDispatch, &object), CO_E_CLASSSTRING);
    EXPECT_FALSE(RegistryFile().load().keyExists(std::string("CLSID\\") + test::kEchoClsidText));
}

TEST(LibraryRegistration, FailuresSayWhatWentWrong) {
    test::TempRegistry temp;
    struct Case {
        std::string library;
        bool unregister;
        std::string registry;  // written before the call
        HRESULT expected;
        std::string says;
    } cases[] = {
        {"/nonexistent/OrielPublic.so", false, "", hresultFromWin32(ERROR_MOD_NOT_FOUND),
         "The module '/nonexistent/OrielPublic.so' failed to load: /nonexistent/OrielPublic.so: cannot open"},
        {"libm.so.6", true, "", hresultFromWin32(ERROR_PROC_NOT_FOUND),
         "The module 'libm.so.6' was loaded, but the entry point DllUnregisterServer was not found."},
        // The library's own failure: it cannot read a malformed registry.
        {kEchoLibrary, false, "garbage\n", SELFREG_E_CLASS,
         "DllRegisterServer in '" + kEchoLibrary + "' failed with 0x80040201: "},
    };
    for (const Case& c : cases) {
        temp.write(c.registry);
        auto result = RegisterLibrary(c.library, c.unregister);
        EXPECT_EQ(result.hr, c.expected) << c.library;
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
        EXPECT_EQ(temp.read(), c.registry);
    }
}

}  // namespace
}  // namespace oriel::registry
