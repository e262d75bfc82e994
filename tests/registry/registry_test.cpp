#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include "platform/registry/registry_text.h"
#include "registry_dump.h"

namespace oriel::registry {
namespace {

using test::dump;
using test::sorted;

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    Registry r;
    r.setValue("CLSID\\{AB}\\InprocServer32", "", "/lib/a.so");
    r.setValue("clsid\\{ab}\\INPROCSERVER32", "ThreadingModel", "Apartment");
    r.setValue("CLSID\\{Ab}\\inprocserver32", "threadingmodel", "Free");
    r.createKey("CLSID\\{aB}\\Version");

    EXPECT_EQ(r.value("clsid\\{AB}\\InProcServer32", ""), "/lib/a.so");
    EXPECT_EQ(r.value("CLSID\\{AB}\\InprocServer32", "THREADINGMODEL"), "Free");
    EXPECT_EQ(r.subkeyNames(""), std::vector<std::string>{"CLSID"});
    EXPECT_EQ(r.subkeyNames("CLSID"), std::vector<std::string>{"{AB}"});
    EXPECT_EQ(r.subkeyNames("CLSID\\{AB}"), (std::vector<std::string>{"InprocServer32", "Version"}));
    EXPECT_EQ(r.values("CLSID\\{AB}\\InprocServer32"),
              (std::vector<RegistryValue>{{"", "/lib/a.so"}, {"ThreadingModel", "Free"}}));
    EXPECT_FALSE(r.value("CLSID\\{AB}", "").has_value());
    EXPECT_FALSE(r.value("CLSID\\{CD}", "").has_value());
    EXPECT_TRUE(r.values("CLSID\\{CD}").empty());
}

TEST(Registry, DeletesValuesKeysAndTrees) {
    Registry r;
    r.setValue("A\\B\\C", "", "c");
    r.setValue("A\\B", "x", "1");
    r.setValue("A\\D", "", "d");

    EXPECT_TRUE(r.deleteValue("a\\b", "X"));
    EXPECT_FALSE(r.deleteValue("A\\B", "x"));
    EXPECT_FALSE(r.deleteValue("A\\Missing", "x"));

    // As RegDeleteKey: a key with subkeys stays, whole.
    EXPECT_EQ(r.deleteKey("A\\B"), DeleteKeyResult::hasSubkeys);
    EXPECT_EQ(r.value("A\\B\\C", ""), "c");
    EXPECT_EQ(r.deleteKey("A\\B\\Missing"), DeleteKeyResult::notFound);
    EXPECT_EQ(r.deleteKey("a\\b\\c"), DeleteKeyResult::deleted);
    EXPECT_FALSE(r.keyExists("A\\B\\C"));
    EXPECT_TRUE(r.keyExists("A\\B"));

    r.setValue("A\\B\\C\\E", "", "e");
    EXPECT_TRUE(r.deleteTree("A\\B"));
    EXPECT_FALSE(r.deleteTree("A\\B"));
    EXPECT_EQ(dump(r), std::vector<std::string>{"A\\D|@=d"});
    EXPECT_THROW(r.deleteKey(""), RegistryError);
    EXPECT_THROW(r.deleteTree(""), RegistryError);
}

TEST(Registry, RefusesBadNamesAndText) {
    Registry r;
    for (const char* path : {"A\\\\B", "\\A", "A\\", "A\nB", "A\x01", "bad\xC3"})
        EXPECT_THROW(r.createKey(path), RegistryError) << path;
    EXPECT_THROW(r.setValue("A", "name", "\xFF\xFE"), RegistryError);
    EXPECT_THROW(r.setValue("A", "\xED\xA0\x80", "surrogate"), RegistryError);
    EXPECT_TRUE(r.empty());
}

TEST(RegistryText, WritesTheDocumentedForm) {
    Registry r;
    r.setValue("CLSID\\{AB}", "", "Object");
    r.setValue("CLSID\\{AB}\\InprocServer32", "ThreadingModel", "Apartment");
    r.createKey("Empty");
    EXPECT_EQ(formatRegistryText(r),
              "Oriel Registry Version 1\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{AB}]\n@=\"Object\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{AB}\\InprocServer32]\n\"ThreadingModel\"=\"Apartment\"\n\n"
              "[HKEY_CLASSES_ROOT\\Empty]\n\n");
}

TEST(RegistryText, RoundTripsAwkwardText) {
    Registry r;
    r.setValue("", "at root", "1");
    r.setValue("Paths\\with blanks ]", "", "/opt/my lib/x.so");
    r.setValue("Paths", "@", "a value named @, not the default");
    r.setValue("Paths", "quote\"and\\slash", "C:\\dir\\\"q\"");
    r.setValue("Paths", "controls", "line1\nline2\r\ttab\x01\x7F");
    r.setValue("病区", "说明", "住院 病区");
    r.createKey("Paths\\empty leaf");

    Registry back = parseRegistryText(formatRegistryText(r), "test");
    EXPECT_EQ(dump(back), dump(r));
    EXPECT_EQ(formatRegistryText(back), formatRegistryText(r));
}

TEST(RegistryText, ReadsHandWrittenFiles) {
    Registry r = parseRegistryText(
        "\xEF\xBB\xBFOriel Registry Version 1\r\n"
        "; a comment\r\n"
        "\r\n"
        "  [hkey_classes_root\\A]  \r\n"
        "@=\"first\"\r\n"
        "\"V\"=\"1\"\r\n"
        "[HKEY_CLASSES_ROOT\\B\\C]\n"
        "[HKEY_CLASSES_ROOT\\a]\n"
        "@=\"second\"\n"
        "\"\"=\"empty name is the default\"\n",
        "hand.reg");
    EXPECT_EQ(dump(r), sorted({"A|@=empty name is the default", "A|V=1", "B\\C"}));
    EXPECT_TRUE(parseRegistryText("", "empty").empty());
    EXPECT_TRUE(parseRegistryText(" \n\r\n", "blank").empty());
}

TEST(RegistryText, MalformedFileNamesTheLine) {
    const std::string header = "Oriel Registry Version 1\n";
    struct Case {
        std::string text;
        int line;
        const char* says;
    } cases[] = {
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n", 1, "not a registry file"},
        {header + "@=\"x\"\n", 2, "must follow a key"},
        {header + "[HKEY_CLASSES_ROOT\\A\n", 2, "must end with ']'"},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n", 2, "not under HKEY_CLASSES_ROOT"},
        {header + "[HKEY_CLASSES_ROOTX]\n", 2, "not under HKEY_CLASSES_ROOT"},
        {header + "[HKEY_CLASSES_ROOT\\]\n", 2, "empty key name"},
        {header + "[HKEY_CLASSES_ROOT\\A\\\\B]\n", 2, "empty key name"},
        {header + "[-HKEY_CLASSES_ROOT\\A]\n", 2, "not supported"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\n\"V\"=dword:00000001\n", 4, "only string values"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=-\n", 3, "not supported"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=x\n", 3, "double quotes"},
        {header + "[HKEY_CLASSES_ROOT\\A]\nV=\"x\"\n", 3, "quoted value name"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\" \"x\"\n", 3, "expected '='"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"x\n", 3, "unterminated string"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"x\\\n", 3, "unterminated string"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"x\"y\n", 3, "after the value's data"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"\\q\"\n", 3, "unknown escape \\q"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"\\x4\"\n", 3, "two hex digits"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"a\tb\"\n", 3, "control character"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"\xC3\x28\"\n", 3, "not valid UTF-8"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\n", 3, "no data"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"\\xA9\"\n", 3, "not valid UTF-8"},
        {header + "[HKEY_CLASSES_ROOT\\A]\n\"\\xFF\"=\"x\"\n", 3, "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        try {
            parseRegistryText(c.text, "/x/registry.reg");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const RegistryFormatError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            std::string message = e.what();
            EXPECT_EQ(message.rfind("/x/registry.reg:" + std::to_string(c.line) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace oriel::registry
