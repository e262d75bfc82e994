// XML codec: round trips of every field type and row kind, the exact text of
// the values the format fixes, and refusal of malformed packets.
#include "platform/packet/codec.h"
#include "platform/packet/date_text.h"
#include "platform/packet/packet_variant.h"

#include <gtest/gtest.h>

namespace oriel::packet {
namespace {

Field field(std::string name, FieldType type, int width = 0, int flags = kDefaultProviderFlags) {
    Field f;
    f.name = std::move(name);
    f.type = type;
    f.width = width;
    f.providerFlags = flags;
    return f;
}

OleDate at(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    return oleFromCivil(CivilTime{y, m, d, h, n, s, ms});
}

Bytes allBytes() {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

// One dataset with every field type, and a nested detail dataset.
Packet everyTypePacket() {
    Packet p;
    Field fixed = field("AMOUNT", FieldType::Fixed, 12);
    fixed.decimals = 2;
    Field name = field("NAME", FieldType::String, 40);
    name.required = true;
    Field memo = field("NOTE", FieldType::Memo);
    memo.readOnly = true;
    Field detail = field("qryBody", FieldType::Nested, 0, 0);
    detail.fields = {field("SNO", FieldType::Int32, 0, pfInUpdate | pfInWhere | pfInKey),
                     field("DSPT", FieldType::String, 60)};
    p.fields = {field("ID", FieldType::Int32, 0, 7), field("SMALL", FieldType::Int16), field("BIG", FieldType::Int64),
                field("PRICE", FieldType::Double), field("FEE", FieldType::Money), fixed, name,
                field("WNAME", FieldType::WideString, 80), field("FLAG", FieldType::Boolean),
                field("BIRTH", FieldType::Date), field("AT", FieldType::Time), field("STAMP", FieldType::DateTime),
                field("RAW", FieldType::Binary), memo, field("PIC", FieldType::Graphic),
                field("two words", FieldType::String, 10, 0), field("RowState", FieldType::Int32), detail};
    p.params = {{"LCID", "2052"}, {"TABLE_NAME", "PATIENT"}};

    Row full;
    full.values = {Value(1), Value(-32768), Value(std::int64_t{9'007'199'254'740'993}), Value(0.1 + 0.2),
                   Value(-12.5), Value(Decimal{"-1234567890.05"}), Value("He said \"<&>\" 'ok'\ttab\nline\rcr"),
                   Value("病人姓名 张三"), Value(true), Value(at(2024, 2, 29)), Value(at(1899, 12, 30, 13, 5, 9, 123)),
                   Value(at(2024, 2, 29, 23, 59, 59, 999)), Value(allBytes()), Value("多行\n备注"),
                   Value(Bytes{}), Value("x"), Value(42), Value()};
    full.details = {{Row{RowState::Plain, {Value(1), Value("床位 & 费用")}, {}, {}},
                     Row{RowState::Plain, {Value(2), Value()}, {}, {}}}};
    Row empty;  // empty strings are values, nulls are absent
    empty.values = {Value(2), Value(), Value(), Value(), Value(), Value(), Value(""), Value(""), Value(false),
                    Value(at(1, 1, 1)), Value(), Value(at(1850, 1, 1, 6, 30)), Value(), Value(""), Value(), Value(),
                    Value(), Value()};
    p.rows = {full, empty};
    return p;
}

TEST(PacketCodec, EveryFieldTypeRoundTripsUnchanged) {
    const Packet p = everyTypePacket();
    const std::string xml = encodeXml(p);
    EXPECT_EQ(decodeXml(xml), p);
    EXPECT_EQ(fromBytes(toBytes(p)), p);

    // The value forms the format fixes.
    EXPECT_NE(xml.find("<DATAPACKET Version=\"2.0\">"), std::string::npos);
    EXPECT_NE(xml.find("BIRTH=\"20240229\""), std::string::npos);
    EXPECT_NE(xml.find("AT=\"13:05:09123\""), std::string::npos);
    EXPECT_NE(xml.find("STAMP=\"20240229T23:59:59999\""), std::string::npos);
    EXPECT_NE(xml.find("FLAG=\"TRUE\""), std::string::npos);
    EXPECT_NE(xml.find("PRICE=\"0.30000000000000004\""), std::string::npos);
    EXPECT_NE(xml.find("<FIELD attrname=\"FEE\" fieldtype=\"r8\" SUBTYPE=\"Money\""), std::string::npos);
    EXPECT_NE(xml.find("fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"12\""), std::string::npos);
    EXPECT_NE(xml.find("NAME=\"He said &quot;&lt;&amp;&gt;&quot; 'ok'&#9;tab&#10;line&#13;cr\""), std::string::npos);
    EXPECT_NE(xml.find("<qryBody><ROWqryBody SNO=\"1\""), std::string::npos);
    EXPECT_NE(xml.find("two_x0020_words=\"x\""), std::string::npos);
    EXPECT_NE(xml.find("_x0052_owState=\"42\""), std::string::npos);
    EXPECT_NE(xml.find("<ROW ID=\"2\" NAME=\"\" WNAME=\"\""), std::string::npos);  // null SMALL..AMOUNT absent
}

TEST(PacketCodec, TravelsInAVariantAsAByteArray) {
    const Packet p = everyTypePacket();
    const Variant v = ToVariant(p);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(FromVariant(v), p);
    VARIANT ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = const_cast<Variant*>(&v);
    EXPECT_EQ(FromVariant(ref), p);
    SAFEARRAY* array = v.parray;
    VARIANT arrayRef;
    arrayRef.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    arrayRef.pparray = &array;
    EXPECT_EQ(FromVariant(arrayRef), p);
    const Variant notBytes(std::vector<Variant>{Variant(std::int32_t{1})});
    for (const auto& [value, message] : std::vector<std::pair<Variant, std::string>>{
             {Variant("<DATAPACKET/>"), "a data packet travels as a byte array, not as OleStr"},
             {notBytes, "a data packet travels as a byte array, not as " + VarTypeName(notBytes.vt)},
         }) {
        try {
            FromVariant(value);
            ADD_FAILURE() << message;
        } catch (const PacketError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(PacketCodec, ChangePacketRoundTripsWithChangedToNull) {
    Packet p;
    Field detail = field("qryBody", FieldType::Nested);
    detail.fields = {field("SNO", FieldType::Int32), field("QTY", FieldType::Double)};
    p.fields = {field("ID", FieldType::Int32), field("NAME", FieldType::String, 20), field("QTY", FieldType::Double),
                detail};
    p.params = {{kDeltaParam, "1"}, {kChangeLogParam, "2 1 8 3 0 4 4 0 2 5 0 64"}};
    Row original{RowState::Original, {Value(1), Value("old"), Value(2.5), Value()}, {}, {}};
    // NAME changed to null, QTY changed, ID unchanged.
    Row modified{RowState::Modified, {Value(), Value(), Value(3.0), Value()}, {false, true, true, false}, {}};
    Row inserted{RowState::Inserted, {Value(2), Value("new"), Value(), Value()}, {}, {}};
    Row deleted{RowState::Deleted, {Value(3), Value("gone"), Value(1.0), Value()}, {}, {}};
    Row master{RowState::DetailUpdates, {Value(4), Value("m"), Value(), Value()}, {}, {}};
    master.details = {{Row{RowState::Original, {Value(1), Value(5.0)}, {}, {}},
                       Row{RowState::Modified, {Value(), Value(6.0)}, {false, true}, {}},
                       Row{RowState::Inserted, {Value(2), Value(1.0)}, {}, {}}}};
    p.rows = {original, modified, inserted, deleted, master};

    const std::string xml = encodeXml(p);
    EXPECT_NE(xml.find("<ROW RowState=\"8\" QTY=\"3\" RowNulls=\"NAME\"/>"), std::string::npos) << xml;
    const Packet back = decodeXml(xml);
    EXPECT_EQ(back, p);
    EXPECT_TRUE(back.isDelta());
    EXPECT_EQ(parseChangeLog(*back.param(kChangeLogParam), back.rows.size()).size(), 4u);
}

TEST(PacketCodec, OleDatesBeforeTheEpochKeepTheirTimeForward) {
    // -1.25 is 1899-12-29 06:00 in OLE terms, not 1899-12-28 18:00.
    const CivilTime t = civilFromOle(OleDate{-1.25});
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 6);
    EXPECT_EQ(oleFromCivil(t).days, -1.25);
}

TEST(PacketCodec, EncodingRefusesValuesThatDoNotFitTheirField) {
    struct Case {
        const char* what;
        FieldType type;
        Value value;
        const char* message;
    };
    const Case cases[] = {
        {"text in i4", FieldType::Int32, Value("12"), "field 'F' (i4) cannot hold a text value"},
        {"i2 overflow", FieldType::Int16, Value(70000), "cannot hold 70000"},
        {"NUL in text", FieldType::String, Value(std::string("a\0b", 3)), "control character U+0000"},
        // XML 1.0 has no form for these: a packet holding them would be
        // refused whole by a conforming parser.
        {"control character", FieldType::String, Value("a\x01" "b"), "control character U+0001, which XML cannot carry"},
        {"escape", FieldType::String, Value("\x1B[0m"), "control character U+001B"},
        {"noncharacter", FieldType::String, Value("a\xEF\xBF\xBF"), "noncharacter U+FFFF"},
        {"bad UTF-8", FieldType::String, Value(std::string("\xC3\x28")), "not UTF-8"},
        {"bad decimal", FieldType::Fixed, Value(Decimal{"1e5"}), "not a decimal number"},
        {"date out of range", FieldType::DateTime, Value(OleDate{1e9}), "outside the years 1 to 9999"},
    };
    for (const auto& c : cases) {
        Packet p;
        Field f = field("F", c.type, 10);
        f.decimals = 0;
        p.fields = {f};
        p.rows = {Row{RowState::Plain, {c.value}, {}, {}}};
        try {
            encodeXml(p);
            ADD_FAILURE() << c.what << ": encoded";
        } catch (const PacketError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// What Free Pascal's TBufDataset writes when it saves a dataset after an
// edit, an append and a delete (SaveToStream with dfXML, dates in ISO form):
// every row, unchanged ones without RowState, the modified row whole, its
// own attribute spellings, a memo as plain text, and the changes in its
// CHANGE_LOG order. Read as the same changes in the platform's form.
TEST(PacketCodec, FreePascalDatasetsReadAsTheirChanges) {
    const std::string fields =
        "<FIELD attrname=\"ID\" fieldname=\"ID\" fieldtype=\"i4\"/>"
        "<FIELD width=\"30\" attrname=\"NAME\" fieldname=\"NAME\" fieldtype=\"string\"/>"
        "<FIELD subtype=\"Money\" attrname=\"AMT\" fieldname=\"AMT\" fieldtype=\"r8\"/>"
        "<FIELD attrname=\"D\" fieldname=\"D\" fieldtype=\"datetime\"/>"
        "<FIELD width=\"2\" attrname=\"Q\" fieldname=\"Q\" fieldtype=\"fixedFMT\"/>"
        "<FIELD subtype=\"Text\" attrname=\"MEMO\" fieldname=\"MEMO\" fieldtype=\"bin.hex\"/>"
        "<FIELD subtype=\"Binary\" attrname=\"RAW\" fieldname=\"RAW\" fieldtype=\"bin.hex\"/>";
    const auto packet = [&](const std::string& log, const std::string& rows) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DATAPACKET Version=\"2.0\">\n  <METADATA>\n    <FIELDS>" +
               fields + "</FIELDS>\n    <PARAMS" + (log.empty() ? "" : " CHANGE_LOG=\"" + log + "\"") +
               "/>\n  </METADATA>\n  <ROWDATA>\n" + rows + "  </ROWDATA>\n</DATAPACKET>\n";
    };
    const std::string rows =
        "    <ROW D=\"2024-02-29 13:05:09.123\" Q=\"1.5\" ID=\"1\" AMT=\"12.5\" MEMO=\"多行&#xA;备注\" NAME=\"系统管理员\"/>\n"
        "    <ROW ID=\"2\" NAME=\"b\" Q=\"2.25\" RowState=\"1\"/>\n"
        "    <ROW ID=\"2\" NAME=\"欧阳系统管理员\" RowState=\"8\"/>\n"
        "    <ROW ID=\"3\" NAME=\"c\"/>\n"
        "    <ROW ID=\"4\" NAME=\"d\" RAW=\"AP8=\" RowState=\"2\"/>\n"
        "    <ROW ID=\"5\" NAME=\"e\"/>\n"
        "    <ROW D=\"2025-01-02\" ID=\"9\" NAME=\"new\" MEMO=\"a &amp; b\" RowState=\"4\"/>\n";
    const Packet p = decodeXml(packet("3 2 8 0 0 8 7 0 4 5 5 2", rows));
    EXPECT_EQ(p.fields[1].width, 30);
    EXPECT_EQ(p.fields[2].type, FieldType::Money);
    EXPECT_EQ(p.fields[3].type, FieldType::DateTime);
    EXPECT_EQ(p.fields[4].type, FieldType::Fixed);
    EXPECT_EQ(p.fields[4].decimals, 2);
    EXPECT_EQ(p.fields[5].type, FieldType::Memo);
    EXPECT_EQ(p.fields[6].type, FieldType::Binary);
    ASSERT_EQ(p.rows.size(), 4u);  // the unchanged rows are no changes
    EXPECT_EQ(*p.param(kChangeLogParam), "2 1 8 3 0 4 4 0 2");
    EXPECT_EQ(p.rows[0].state, RowState::Original);
    EXPECT_EQ(p.rows[0].values[4], Value(Decimal{"2.25"}));
    // The whole new record: NAME changed, Q to null, ID the same.
    EXPECT_EQ(p.rows[1].changed, (std::vector<bool>{false, true, false, false, true, false, false}));
    EXPECT_EQ(p.rows[1].values[1], Value("欧阳系统管理员"));
    EXPECT_TRUE(p.rows[1].values[0].isNull());
    EXPECT_EQ(p.rows[2].state, RowState::Inserted);
    EXPECT_EQ(p.rows[2].values[3], Value(at(2025, 1, 2)));
    EXPECT_EQ(p.rows[2].values[5], Value("a & b"));
    EXPECT_EQ(p.rows[3].state, RowState::Deleted);
    EXPECT_EQ(p.rows[3].values[6], Value(Bytes{0x00, 0xFF}));
    // Read again from the platform's form: the same packet.
    EXPECT_EQ(decodeXml(encodeXml(p)), p);

    // Free Pascal's own log for these changes when the inserted row is stored
    // after the deleted one: the insertion takes the deletion's entry, its
    // own stays empty.
    const Packet shared = decodeXml(packet("3 2 8 0 0 8 7 5 4", rows));
    EXPECT_EQ(*shared.param(kChangeLogParam), "2 1 8 3 0 2 4 0 4");
    ASSERT_EQ(shared.rows.size(), 4u);
    EXPECT_EQ(shared.rows[2].state, RowState::Deleted);
    EXPECT_EQ(shared.rows[3].state, RowState::Inserted);

    // Without a log: the rows as they stand; unchanged rows read as such.
    const Packet unlogged = decodeXml(packet("", rows));
    ASSERT_EQ(unlogged.rows.size(), 7u);
    EXPECT_EQ(unlogged.rows[0].values[3], Value(at(2024, 2, 29, 13, 5, 9, 123)));
    EXPECT_EQ(unlogged.rows[0].values[5], Value("多行\n备注"));

    // A saved dataset without changes: an empty log leaves its rows alone.
    const std::string plain = "    <ROW ID=\"3\" NAME=\"c\"/>\n    <ROW ID=\"5\" NAME=\"e\"/>\n";
    std::string emptyLog = packet("0 0 8", plain);
    EXPECT_EQ(decodeXml(emptyLog).rows.size(), 2u);

    // Logs that do not match the rows are refused, never guessed at.
    const std::pair<std::string, std::string> wrong[] = {
        {"3 2 8 7 0 4 5 5 2 9 0 4", "CHANGE_LOG names record 9 (original 0) but the packet has 7 rows"},
        {"3 2 8 7 0 4 6 0 2", "CHANGE_LOG names row 6 as a deletion (2), but the row has no RowState"},
        {"3 2 8 7 0 4", "row 5 has RowState 2, but CHANGE_LOG does not name it"},
        {"3 2 8 7 0 4 5 5 2 7 0 4", "CHANGE_LOG names row 7 twice"},
        {"3 1 8 7 0 4 5 5 2", "gives row 3 the original row 1, not the original row (RowState 1) right before it"},
        {"2 0 1 3 2 8 7 0 4 5 5 2", "CHANGE_LOG names row 2 as the change kind 1, but the row has RowState 1"},
        {"3 2 8 7 3 4 5 5 2", "gives row 7 the original row 3, which an insertion (4) does not have"},
        {"3 2 8 7 5 4 5 5 2", "CHANGE_LOG names row 5 twice"},
    };
    for (const auto& [log, message] : wrong) {
        try {
            decodeXml(packet(log, rows));
            ADD_FAILURE() << log << ": accepted";
        } catch (const PacketError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << log << ": " << e.what();
        }
    }
}

// References a conforming parser takes are read as their characters; '&'
// in a comment or CDATA section is text.
TEST(PacketCodec, ReferencesReadAsTheirCharacters) {
    const Packet p = decodeXml(
        "<DATAPACKET Version=\"2.0\"><!-- a & b --><METADATA><FIELDS>"
        "<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"40\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
        "<ROW S=\"&lt;&amp;&gt;&quot;&apos;&#9;&#xA;&#13;&#x4E2D;&#25991;&#x1F600;\"/><![CDATA[ & ]]></ROWDATA>"
        "</DATAPACKET>");
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0].values[0], Value("<&>\"'\t\n\r中文\xF0\x9F\x98\x80"));
}

// A client sizing its string buffers by WIDTH (bytes) must hold every value
// whole: "系统管理员" is 15 bytes of UTF-8 in a field declared 10 wide.
TEST(PacketCodec, StringWidthHoldsTheLongestValueInBytes) {
    Packet p;
    Field detail = field("qryBody", FieldType::Nested);
    detail.fields = {field("NOTE", FieldType::String, 4)};
    p.fields = {field("NAME", FieldType::String, 10), field("CODE", FieldType::String, 10), detail};
    Row admin{RowState::Plain, {Value("系统管理员"), Value("A1"), Value()}, {}, {}};
    admin.details = {{Row{RowState::Plain, {Value("ab")}, {}, {}}}};
    Row other{RowState::Plain, {Value("张三"), Value(), Value()}, {}, {}};
    other.details = {{Row{RowState::Plain, {Value("床位费用")}, {}, {}}}};
    p.rows = {admin, other};
    const std::string xml = encodeXml(p);
    EXPECT_NE(xml.find("attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"15\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("attrname=\"CODE\" fieldtype=\"string\" WIDTH=\"10\""), std::string::npos) << xml;  // never lowered
    EXPECT_NE(xml.find("attrname=\"NOTE\" fieldtype=\"string\" WIDTH=\"12\""), std::string::npos) << xml;  // over every parent
    const Packet back = decodeXml(xml);
    EXPECT_EQ(back.rows, p.rows);
    EXPECT_EQ(back.fields[0].width, 15);
    EXPECT_EQ(encodeXml(back), xml);  // read and written again: the same text
}

TEST(PacketCodec, MalformedPacketsAreRefusedWithAClearMessage) {
    const std::string head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                             "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"D\" fieldtype=\"dateTime\"/>"
                             "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    const std::string tail = "</ROWDATA></DATAPACKET>";
    const std::string strings = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                "<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"20\"/>"
                                "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    struct Case {
        std::string xml;
        const char* message;
    };
    const Case cases[] = {
        {"", "not well-formed XML"},
        {head + "<ROW ID=\"1\">" + tail, "not well-formed XML"},
        {"<?xml version=\"1.0\" encoding=\"GB2312\"?><DATAPACKET/>", "declares the encoding 'GB2312'"},
        {"<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"N\" fieldtype=\"\xB2\xA1\"/>", "not valid UTF-8"},
        {"<PACKET/>", "root element is <PACKET>"},
        {"<DATAPACKET><METADATA><FIELDS/><PARAMS a:b=\"1\"/></METADATA></DATAPACKET>", "param name 'a:b' is not a name"},
        {"<DATAPACKET Version=\"3.0\"/>", "version '3.0' is not 2.0"},
        {"<DATAPACKET Version=\"2.0\"/>", "no METADATA"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"money\"/></FIELDS></METADATA></DATAPACKET>",
         "unknown fieldtype 'money'"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>", "no attrname"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"i4\"/><FIELD attrname=\"x\" "
         "fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>",
         "field 'x' appears twice"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"string\" WIDTH=\"-4\"/></FIELDS>"
         "</METADATA></DATAPACKET>",
         "WIDTH='-4'"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"i4\" PROVFLAGS=\"99\"/></FIELDS>"
         "</METADATA></DATAPACKET>",
         "PROVFLAGS='99'"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"nested\"/></FIELDS></METADATA>"
         "</DATAPACKET>",
         "nested field 'X' has no FIELDS"},
        {head + "<ROW ID=\"1\" FOO=\"2\"/>" + tail, "row 1: attribute 'FOO' names no field"},
        {head + "<ROW ID=\"1\"/><ROW ID=\"x1\"/>" + tail, "row 2, field 'ID': 'x1' is not a valid i4 value"},
        {head + "<ROW ID=\"3000000000\"/>" + tail, "'3000000000' is not a valid i4 value"},
        {head + "<ROW D=\"20240230T00:00:00000\"/>" + tail, "'20240230T00:00:00000' is not a valid dateTime value"},
        {head + "<ROW D=\"1-2-24 00:00:00\"/>" + tail, "is not a valid dateTime value"},  // whose day, which century?
        {head + "<ROW D=\"2024-02-30\"/>" + tail, "is not a valid dateTime value"},
        {head + "<ROW RowState=\"3\" ID=\"1\"/>" + tail, "row 1: unknown RowState '3'"},
        {head + "<ROW RowState=\"8\" ID=\"1\"/>" + tail, "without its original row"},
        {head + "<ROW RowState=\"1\" ID=\"1\"/><ROW RowState=\"4\" ID=\"2\"/>" + tail,
         "row 1: an original row (RowState 1) is not followed"},
        {head + "<ROW RowState=\"1\" ID=\"1\"/>" + tail, "is not followed by its modified row"},
        {head + "<ROW RowState=\"4\" RowNulls=\"ID\"/>" + tail, "RowNulls belongs on a modified row"},
        {head + "<ROW ID=\"1\" ID=\"2\"/>" + tail, "'ID' appears twice"},
        {head + "<ROW ID=\"1\"><qryBody/></ROW>" + tail, "<qryBody> names no nested field"},
        {head + "<RECORD ID=\"1\"/>" + tail, "expected a <ROW> element"},
        // Not well-formed, though a lenient parser would take them.
        {strings + "<ROW S=\"x&undefined;y\"/>" + tail, "'&undefined;' refers to an undefined entity"},
        {strings + "<ROW S=\"x & y\"/>" + tail, "an '&' begins no reference"},
        {strings + "<ROW S=\"&#xD800;\"/>" + tail, "the character reference '&#xD800;' is no character"},
        {strings + "<ROW S=\"&#x110000;\"/>" + tail, "'&#x110000;' is no character"},
        {strings + "<ROW S=\"&#4294967306;\"/>" + tail, "'&#4294967306;' is no character"},
        {strings + "<ROW S=\"&#1;\"/>" + tail, "'&#1;' is no character"},
        {strings + "<ROW S=\"&#xFFFE;\"/>" + tail, "'&#xFFFE;' is no character"},
        {strings + "<ROW S=\"&#x;\"/>" + tail, "'&#x;' is no character"},
        {strings + "<ROW S=\"a\x01" "b\"/>" + tail, "control character U+0001 at offset"},
        {strings + "<ROW S=\"a\xEF\xBF\xBF\"/>" + tail, "noncharacter U+FFFF"},
        {"<DATAPACKET><METADATA><FIELDS/><PARAMS CHANGE_LOG=\"1 0\"/></METADATA><ROWDATA><ROW/></ROWDATA>"
         "</DATAPACKET>",
         "not a list of triples"},
        {"<DATAPACKET><METADATA><FIELDS/><PARAMS CHANGE_LOG=\"7 0 4\"/></METADATA><ROWDATA><ROW/></ROWDATA>"
         "</DATAPACKET>",
         "names record 7"},
    };
    for (const auto& c : cases) {
        try {
            decodeXml(c.xml);
            ADD_FAILURE() << "accepted: " << c.xml;
        } catch (const PacketError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << "for " << c.xml << "\n got: " << e.what();
        }
    }
}

TEST(PacketCodec, NestedRowErrorsNameTheirPlace) {
    const std::string xml =
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
        "<FIELD attrname=\"qryBody\" fieldtype=\"nested\"><FIELDS><FIELD attrname=\"QTY\" fieldtype=\"r8\"/></FIELDS>"
        "</FIELD></FIELDS></METADATA><ROWDATA><ROW ID=\"1\"/><ROW ID=\"2\"><qryBody><ROWqryBody QTY=\"1\"/>"
        "<ROWqryBody QTY=\"abc\"/></qryBody></ROW></ROWDATA></DATAPACKET>";
    try {
        decodeXml(xml);
        FAIL();
    } catch (const PacketError& e) {
        EXPECT_STREQ(e.what(), "row 2 > qryBody row 2, field 'QTY': 'abc' is not a valid r8 value");
    }
}

}  // namespace
}  // namespace oriel::packet
