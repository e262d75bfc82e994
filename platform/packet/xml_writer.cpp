// Packet -> XML, written straight into one string: no DOM, one pass.
#include "platform/packet/codec.h"

#include "platform/packet/base64.h"
#include "platform/packet/date_text.h"
#include "platform/packet/xml_name.h"
#include "platform/text/encoding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace oriel::packet {

namespace {

// Field names of one dataset level, checked and turned into XML names once.
struct Shape {
    // Points at the caller's field list rather than holding its own, so those fields must outlive
    // the Shape and every Writer call that uses it.
    const std::vector<Field>* fields = nullptr;
    std::vector<std::string> xmlNames;
    // Indexes into fields, in field order; nested[k] pairs with children[k] and with a row's
    // details[k].
    std::vector<std::size_t> nested;  // positions of nested fields
    std::vector<Shape> children;      // one per nested field
    // The WIDTH written per field: a string field's is raised to the byte
    // length of its longest value (fitWidths), so that a client sizing its
    // buffers by WIDTH holds every value whole.
    std::vector<int> widths;

    explicit Shape(const std::vector<Field>& f, int depth) : fields(&f) {
        // The top level is depth 0, so recursion through nested fields stops with an error once a
        // child would sit at depth 17.
        if (depth > 16) throw PacketError("nested datasets deeper than 16 levels");
        xmlNames.reserve(f.size());
        widths.reserve(f.size());
        // Widths start as the declared widths; fitWidths may later raise the String ones.
        for (const Field& field : f) widths.push_back(field.width);
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (f[i].name.empty()) throw PacketError("a field has an empty name");
            // Names are compared without regard to case in a quadratic scan, so "Id" and "ID" in
            // one level are rejected as duplicates.
            for (std::size_t j = 0; j < i; ++j)
                if (equalsIgnoreCase(f[i].name, f[j].name))
                    throw PacketError("field '" + f[i].name + "' appears twice");
            xmlNames.push_back(xmlNameFor(f[i].name));
            if (f[i].isNested()) {
                nested.push_back(i);
                // Each child Shape is built as its nested field is met, so children keeps the same
                // order as nested.
                children.emplace_back(f[i].fields, depth + 1);
            }
        }
    }
};

// Bytes that are not copied as they are: markup characters, control
// characters, and the lead bytes of multi-byte sequences (checked as UTF-8).
constexpr std::array<bool, 256> kSpecialByte = [] {
    std::array<bool, 256> t{};
    // Every byte below 0x20 and every byte from 0x80 up is flagged, plus the four markup
    // characters; the apostrophe is not, since every value is written inside double quotes.
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    for (unsigned char c : {'&', '<', '>', '"'}) t[c] = true;
    return t;
}();

// Escapes an attribute value; false on a character XML 1.0 cannot carry (a
// control character other than tab, line feed and carriage return, U+FFFE,
// U+FFFF) or text that is not UTF-8: a packet is never written that a
// conforming parser would refuse.
bool appendEscaped(std::string& out, std::string_view s) {
    // start marks the first byte not yet copied to out; plain runs, valid multi-byte sequences
    // included, are copied in one append when the next replacement or the end is reached. Example:
    // "a<b" appends "a", then "&lt;", sets start to 2, and the final append copies "b".
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        while (i < s.size() && !kSpecialByte[static_cast<unsigned char>(s[i])]) ++i;
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = text::Utf8SequenceLength(s, i);
            // A length of 0 is taken as invalid UTF-8 at i; on any false return out already holds
            // the bytes appended before the refused one.
            if (n == 0) return false;
            // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
            if (n == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                static_cast<unsigned char>(s[i + 2]) >= 0xBE)
                return false;
            // A valid sequence is skipped without moving start, so it is copied later along with
            // its surrounding run.
            i += n;
            continue;
        }
        const char* rep = nullptr;
        switch (c) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = "&quot;"; break;
            // As character references, so that attribute normalisation
            // leaves tabs and line breaks alone.
            case '\t': rep = "&#9;"; break;
            case '\n': rep = "&#10;"; break;
            case '\r': rep = "&#13;"; break;
            // Reached only for bytes below 0x20 other than tab, line feed and carriage return.
            default: return false;  // the other control characters, NUL included
        }
        out.append(s.data() + start, i - start);
        out += rep;
        start = i + 1;
        ++i;
    }
    out.append(s.data() + start, s.size() - start);
    return true;
}

// Why appendEscaped refused `s`, for the message.
std::string unwritableText(const std::string& what, std::string_view s) {
    // Scans in the same order and with the same tests as appendEscaped, so the first problem it
    // names is the one that made appendEscaped refuse. Example: a byte 0x1B yields "... holds the
    // control character U+001B, which XML cannot carry".
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            static const char hex[] = "0123456789ABCDEF";
            return what + " holds the control character U+00" + hex[c >> 4] + hex[c & 15] +
                   ", which XML cannot carry";
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = text::Utf8SequenceLength(s, i);
        // An invalid sequence ends the scan, and the message below reports text that is not UTF-8.
        if (n == 0) break;
        if (n == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            static_cast<unsigned char>(s[i + 2]) >= 0xBE)
            return what + " holds the noncharacter U+" + (s[i + 2] == '\xBE' ? "FFFE" : "FFFF") +
                   ", which XML cannot carry";
        i += n;
    }
    return what + " holds text that is not UTF-8";
}

void appendInt(std::string& out, std::int64_t v) {
    // 24 bytes hold the longest int64 text, "-9223372036854775808", which is 20 characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double v) {
    // 40 bytes exceed the longest shortest round-trip form of a double, about 24 characters, so
    // to_chars has room for any value.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
    out.append(buf, r.ptr);
}

bool isDecimalText(std::string_view s) {
    // Accepts an optional minus, at least one digit, then optionally a dot and at least one digit:
    // "-12" and "3.50" pass, while "", "-", ".5", "5.", "+1" and "1e3" fail.
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    const std::size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == intStart) return false;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    const std::size_t fracStart = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i == s.size() && i > fracStart;
}

// Raises each string field's width to the byte length of its longest value
// at that level (nested rows of every parent row included).
void fitWidths(Shape& shape, const std::vector<Row>& rows) {
    const auto& fields = *shape.fields;
    for (const Row& row : rows) {
        // The bound on row.values tolerates rows of the wrong length here, because fitWidths runs
        // before row() checks them and reports the mismatch.
        for (std::size_t i = 0; i < fields.size() && i < row.values.size(); ++i) {
            const Value& v = row.values[i];
            // Only String fields grow; WideString and other types keep their declared width. The
            // cap at 1 << 30 keeps the cast to int in range.
            if (fields[i].type == FieldType::String && v.kind() == Value::Kind::Text &&
                v.text().size() > static_cast<std::size_t>(shape.widths[i]))
                shape.widths[i] = static_cast<int>(std::min<std::size_t>(v.text().size(), 1u << 30));
        }
        // Extra detail lists beyond the nested fields are ignored here and rejected later by
        // row().
        for (std::size_t k = 0; k < row.details.size() && k < shape.children.size(); ++k)
            fitWidths(shape.children[k], row.details[k]);
    }
}

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    // The nested counter walks shape.children in field order, matching the order in which Shape
    // built them.
    void fields(const Shape& shape) {
        out_ += "<FIELDS>";
        std::size_t nested = 0;
        const auto& fields = *shape.fields;
        for (std::size_t i = 0; i < fields.size(); ++i)
            field(fields[i], shape.widths[i], fields[i].isNested() ? &shape.children[nested++] : nullptr);
        out_ += "</FIELDS>";
    }

    void params(const std::vector<Param>& params) {
        out_ += "<PARAMS";
        for (std::size_t i = 0; i < params.size(); ++i) {
            const auto& p = params[i];
            // Param names become attribute names, so they must be XML names; duplicates are
            // compared exactly, unlike field names. An empty list writes "<PARAMS/>".
            if (!isXmlName(p.name)) throw PacketError("'" + p.name + "' cannot be the name of a packet param");
            for (std::size_t j = 0; j < i; ++j)
                if (params[j].name == p.name) throw PacketError("packet param '" + p.name + "' appears twice");
            attribute(p.name, p.value, "packet param '" + p.name + "'");
        }
        out_ += "/>";
    }

    // element is "ROW" at the top level and "ROW" plus the nested field's XML name below it.
    void rows(const Shape& shape, const std::vector<Row>& rows, std::string_view element) {
        for (std::size_t r = 0; r < rows.size(); ++r) row(shape, rows[r], element);
    }

    // Entry point for XmlRowWriter, which filters out null values before calling it.
    void cell(const Field& f, const std::string& xmlName, const Value& v) { cellValue(f, xmlName, v); }

    // Cells straight from a dataset's text, written as cell() writes the
    // value that text reads as.
    void textCell(const Field& f, const std::string& xmlName, std::string_view text) {
        // No type or width check happens here; XmlRowWriter::textCell routes only String and
        // WideString fields here, after checkFits.
        out_ += ' ';
        out_ += xmlName;
        out_ += "=\"";
        if (!appendEscaped(out_, text))
            throw PacketError(unwritableText("field '" + f.name + "'", text));
        out_ += '"';
    }
    void decimalCell(const Field& f, const std::string& xmlName, std::string_view text) {
        if (!isDecimalText(text))
            throw PacketError("field '" + f.name + "' holds the decimal '" + std::string(text) +
                              "', not a decimal number");
        // The text goes out unescaped, which holds because isDecimalText admits only digits, a
        // minus sign and a dot.
        out_ += ' ';
        out_ += xmlName;
        out_ += "=\"";
        out_ += text;
        out_ += '"';
    }

private:
    // `what` names the source of the value in the error, such as "a field name" or "packet param
    // 'x'".
    void attribute(std::string_view name, std::string_view value, const std::string& what) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        if (!appendEscaped(out_, value)) throw PacketError(unwritableText(what, value));
        out_ += '"';
    }

    // width is the fitted width from Shape; a field with width 0 or less gets no WIDTH attribute
    // unless it is Fixed.
    void field(const Field& f, int width, const Shape* nested) {
        out_ += "<FIELD";
        attribute("attrname", f.name, "a field name");
        const char* type = nullptr;
        const char* subtype = nullptr;
        switch (f.type) {
            case FieldType::Int16: type = "i2"; break;
            case FieldType::Int32: type = "i4"; break;
            case FieldType::Int64: type = "i8"; break;
            case FieldType::Double: type = "r8"; break;
            case FieldType::Money: type = "r8"; subtype = "Money"; break;
            case FieldType::Fixed: type = "fixed"; break;
            case FieldType::String: type = "string"; break;
            case FieldType::WideString: type = "string.uni"; break;
            case FieldType::Boolean: type = "boolean"; break;
            case FieldType::Date: type = "date"; break;
            case FieldType::Time: type = "time"; break;
            case FieldType::DateTime: type = "dateTime"; break;
            case FieldType::Binary: type = "bin.hex"; subtype = "Binary"; break;
            case FieldType::Memo: type = "bin.hex"; subtype = "Text"; break;
            case FieldType::Graphic: type = "bin.hex"; subtype = "Graphics"; break;
            case FieldType::Nested: type = "nested"; break;
        }
        out_ += " fieldtype=\"";
        out_ += type;
        out_ += '"';
        if (subtype) {
            out_ += " SUBTYPE=\"";
            out_ += subtype;
            out_ += '"';
        }
        if (f.type == FieldType::Fixed) {
            // Fixed fields write their declared WIDTH and DECIMALS, not the fitted width, and need
            // 1 <= WIDTH and 0 <= DECIMALS <= WIDTH; WIDTH 10 with DECIMALS 12 throws.
            if (f.width < 1 || f.decimals < 0 || f.decimals > f.width)
                throw PacketError("fixed field '" + f.name + "' has WIDTH " + std::to_string(f.width) +
                                  " and DECIMALS " + std::to_string(f.decimals));
            out_ += " DECIMALS=\"";
            appendInt(out_, f.decimals);
            out_ += "\" WIDTH=\"";
            appendInt(out_, f.width);
            out_ += '"';
        } else if (width > 0) {
            out_ += " WIDTH=\"";
            appendInt(out_, width);
            out_ += '"';
        }
        if (f.required) out_ += " required=\"true\"";
        if (f.readOnly) out_ += " readonly=\"true\"";
        // PROVFLAGS is written on every field and must lie in 0..15.
        if (f.providerFlags < 0 || f.providerFlags > 15)
            throw PacketError("field '" + f.name + "' has provider flags " + std::to_string(f.providerFlags));
        out_ += " PROVFLAGS=\"";
        appendInt(out_, f.providerFlags);
        out_ += '"';
        // A nested field holds its child FIELDS list inside the element, followed by an empty
        // PARAMS.
        if (f.isNested()) {
            out_ += '>';
            fields(*nested);
            out_ += "<PARAMS/></FIELD>";
        } else {
            out_ += "/>";
        }
    }

    // [[noreturn]] lets the switch cases below call it without a following break or value.
    [[noreturn]] static void mismatch(const Field& f, const Value& v) {
        throw PacketError("field '" + f.name + "' (" + fieldTypeName(f.type) + ") cannot hold a " +
                          valueKindName(v.kind()) + " value");
    }

    void cellValue(const Field& f, const std::string& xmlName, const Value& v) {
        // The name and opening quote are appended before any type check, so a throw leaves out
        // holding a partial attribute; nothing here removes it.
        out_ += ' ';
        out_ += xmlName;
        out_ += "=\"";
        switch (f.type) {
            case FieldType::Int16:
            case FieldType::Int32:
            case FieldType::Int64: {
                if (v.kind() != Value::Kind::Integer) mismatch(f, v);
                const std::int64_t n = v.integer();
                // Int64 accepts any integer; 40000 fits Int32 but makes an Int16 field throw.
                const bool fits = f.type == FieldType::Int64 ||
                                  (f.type == FieldType::Int32 && n >= std::numeric_limits<std::int32_t>::min() &&
                                   n <= std::numeric_limits<std::int32_t>::max()) ||
                                  (f.type == FieldType::Int16 && n >= -32768 && n <= 32767);
                if (!fits)
                    throw PacketError("field '" + f.name + "' (" + fieldTypeName(f.type) + ") cannot hold " +
                                      std::to_string(n));
                appendInt(out_, n);
                break;
            }
            case FieldType::Double:
            case FieldType::Money:
                // An Integer is accepted too and written as integer text, so 5 gives "5" rather
                // than "5.0".
                if (v.kind() == Value::Kind::Double) appendDouble(out_, v.real());
                else if (v.kind() == Value::Kind::Integer) appendInt(out_, v.integer());
                else mismatch(f, v);
                break;
            case FieldType::Fixed:
                if (v.kind() == Value::Kind::Decimal) {
                    // Decimal text is checked and then copied verbatim, which keeps trailing zeros
                    // such as "3.50"; a Double is taken only when finite.
                    if (!isDecimalText(v.decimal().text))
                        throw PacketError("field '" + f.name + "' holds the decimal '" + v.decimal().text +
                                          "', not a decimal number");
                    out_ += v.decimal().text;
                } else if (v.kind() == Value::Kind::Integer) {
                    appendInt(out_, v.integer());
                } else if (v.kind() == Value::Kind::Double && std::isfinite(v.real())) {
                    appendDouble(out_, v.real());
                } else {
                    mismatch(f, v);
                }
                break;
            case FieldType::String:
            case FieldType::WideString:
                if (v.kind() != Value::Kind::Text) mismatch(f, v);
                if (!appendEscaped(out_, v.text()))
                    throw PacketError(unwritableText("field '" + f.name + "'", v.text()));
                break;
            case FieldType::Boolean:
                if (v.kind() != Value::Kind::Boolean) mismatch(f, v);
                out_ += v.boolean() ? "TRUE" : "FALSE";
                break;
            case FieldType::Date:
            case FieldType::Time:
            case FieldType::DateTime: {
                if (v.kind() != Value::Kind::Date) mismatch(f, v);
                CivilTime t;
                try {
                    // A conversion failure is rethrown with the field name in front of its
                    // message.
                    t = civilFromOle(v.date());
                } catch (const PacketError& e) {
                    throw PacketError("field '" + f.name + "': " + e.what());
                }
                if (f.type == FieldType::Date) appendDateText(out_, t);
                else if (f.type == FieldType::Time) appendTimeText(out_, t);
                else appendDateTimeText(out_, t);
                break;
            }
            case FieldType::Binary:
            case FieldType::Graphic:
            case FieldType::Memo:
                if (v.kind() == Value::Kind::Binary) {
                    appendBase64(out_, v.binary().data(), v.binary().size());
                } else if (v.kind() == Value::Kind::Text) {
                    const auto& s = v.text();
                    appendBase64(out_, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
                } else {
                    mismatch(f, v);
                }
                break;
            case FieldType::Nested:
                // row() skips nested fields before reaching cellValue and XmlRowWriter refuses
                // nested fields, so this case throws only when called directly.
                mismatch(f, v);
        }
        out_ += '"';
    }

    void row(const Shape& shape, const Row& row, std::string_view element) {
        const auto& fields = *shape.fields;
        // All checks on the row come before its element is opened.
        if (row.values.size() != fields.size())
            throw PacketError("a row has " + std::to_string(row.values.size()) + " values for " +
                              std::to_string(fields.size()) + " fields");
        if (!validRowState(static_cast<int>(row.state)))
            throw PacketError("a row has the unknown RowState " + std::to_string(static_cast<int>(row.state)));
        const bool modified = row.state == RowState::Modified;
        // changed must carry one flag per field, nested ones included.
        if (modified && row.changed.size() != fields.size())
            throw PacketError("a modified row does not say which of its fields changed");
        // An empty details list means the row has no nested rows; otherwise it needs one list per
        // nested field.
        if (!row.details.empty() && row.details.size() != shape.nested.size())
            throw PacketError("a row has " + std::to_string(row.details.size()) + " nested row lists for " +
                              std::to_string(shape.nested.size()) + " nested fields");
        out_ += '<';
        out_ += element;
        // Plain rows omit RowState; every other state is written as its integer.
        if (row.state != RowState::Plain) {
            out_ += " RowState=\"";
            appendInt(out_, static_cast<int>(row.state));
            out_ += '"';
        }
        std::string nulls;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Value& v = row.values[i];
            if (fields[i].isNested()) {
                if (!v.isNull()) mismatch(fields[i], v);
                continue;
            }
            // In a modified row, an unchanged field must be null and is left out, while changed
            // nulls are listed by XML name: changed null fields A and B give RowNulls="A B".
            if (modified && !row.changed[i]) {
                if (!v.isNull())
                    throw PacketError("field '" + fields[i].name + "' of a modified row holds a value but did not change");
                continue;
            }
            // Outside modified rows a null is simply left out, so a missing attribute stands for
            // null.
            if (v.isNull()) {
                if (modified) {
                    if (!nulls.empty()) nulls += ' ';
                    nulls += shape.xmlNames[i];
                }
                continue;
            }
            cellValue(fields[i], shape.xmlNames[i], v);
        }
        if (!nulls.empty()) {
            out_ += " RowNulls=\"";
            out_ += nulls;
            out_ += '"';
        }
        // The row element is opened only for a non-empty nested list; empty lists write nothing,
        // so a row whose lists are all empty self-closes like a flat row.
        bool open = false;
        for (std::size_t k = 0; k < row.details.size(); ++k) {
            if (row.details[k].empty()) continue;
            if (!open) {
                out_ += '>';
                open = true;
            }
            // k pairs details[k] with nested[k] for the name and children[k] for the shape.
            const std::string& name = shape.xmlNames[shape.nested[k]];
            out_ += '<';
            out_ += name;
            out_ += '>';
            rows(shape.children[k], row.details[k], "ROW" + name);
            out_ += "</";
            out_ += name;
            out_ += '>';
        }
        if (open) {
            out_ += "</";
            out_ += element;
            out_ += '>';
        } else {
            out_ += "/>";
        }
    }

    std::string& out_;
};

}  // namespace

void encodeXml(const Packet& packet, std::string& out) {
    // Building the Shape checks every field level before any output; fitWidths must follow and
    // precede w.fields, because FIELDS carries the widths ahead of the rows.
    Shape shape(packet.fields, 0);
    fitWidths(shape, packet.rows);
    // A rough size guess: 10 fields and 1000 rows give 512 + 960 + 1000 * 216 = 217472 bytes,
    // added to out's current size because encoding appends.
    std::size_t estimate = 512 + packet.fields.size() * 96;
    estimate += packet.rows.size() * (16 + packet.fields.size() * 20);
    out.reserve(out.size() + estimate);
    Writer w(out);
    // The packet is appended to whatever out already holds; out is not cleared.
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA>";
    w.fields(shape);
    w.params(packet.params);
    out += "</METADATA><ROWDATA>";
    w.rows(shape, packet.rows, "ROW");
    out += "</ROWDATA></DATAPACKET>";
}

// Keeps the checked Shape and a Writer together for every later cell; the writer refers to the
// caller's string, which must outlive the XmlRowWriter.
struct XmlRowWriter::State {
    Shape shape;
    Writer writer;
    State(const std::vector<Field>& fields, std::string& out) : shape(fields, 0), writer(out) {}
};

// Writes the header and metadata at once; rows then follow as beginRow, cells, endRow, repeated,
// and finish once at the end. Widths are the declared ones, since no rows are known yet.
XmlRowWriter::XmlRowWriter(const std::vector<Field>& fields, std::string& out, std::size_t expectedRows)
    : out_(out) {
    // The State is built first, so name errors from Shape come before the nested-field check;
    // either throw happens before out is touched.
    state_ = std::make_unique<State>(fields, out);
    for (const Field& f : fields)
        if (f.isNested()) throw std::logic_error("XmlRowWriter writes flat packets only");
    // The same size estimate as encodeXml, with expectedRows in place of a row count.
    out.reserve(out.size() + 512 + fields.size() * 96 + expectedRows * (16 + fields.size() * 20));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA>";
    state_->writer.fields(state_->shape);
    state_->writer.params({});
    out += "</METADATA><ROWDATA>";
}

XmlRowWriter::~XmlRowWriter() = default;

// No RowState or RowNulls is written, so every row is plain and a null cell is simply absent.
void XmlRowWriter::beginRow() { out_ += "<ROW"; }
// Rows self-close because this writer handles flat packets only.
void XmlRowWriter::endRow() { out_ += "/>"; }
void XmlRowWriter::finish() { out_ += "</ROWDATA></DATAPACKET>"; }

// The caller declared the widths (fields) before the rows: a string that
// does not fit is its mistake, never written.
void XmlRowWriter::checkFits(std::size_t field, std::size_t bytes) const {
    // Checks against the declared width and only for String fields; with WIDTH 20, a 25-byte value
    // throws logic_error before anything is written for it.
    const Field& f = (*state_->shape.fields)[field];
    if (f.type == FieldType::String && bytes > static_cast<std::size_t>(f.width))
        throw std::logic_error("XmlRowWriter: a value of " + std::to_string(bytes) + " bytes in field '" + f.name +
                               "' of WIDTH " + std::to_string(f.width));
}

void XmlRowWriter::cell(std::size_t field, const Value& v) {
    // A null value writes nothing, leaving the attribute absent.
    if (v.isNull()) return;
    if (v.kind() == Value::Kind::Text) checkFits(field, v.text().size());
    state_->writer.cell((*state_->shape.fields)[field], state_->shape.xmlNames[field], v);
}

void XmlRowWriter::textCell(std::size_t field, std::string_view text) {
    const Field& f = (*state_->shape.fields)[field];
    // Other field types wrap the text in a Text Value and go through cell, so cellValue's type
    // rules decide whether it is written.
    if (f.type != FieldType::String && f.type != FieldType::WideString) return cell(field, Value(std::string(text)));
    checkFits(field, text.size());
    state_->writer.textCell(f, state_->shape.xmlNames[field], text);
}

void XmlRowWriter::decimalCell(std::size_t field, std::string_view text) {
    const Field& f = (*state_->shape.fields)[field];
    // Other field types go through cell with a Decimal value; cellValue accepts a Decimal only for
    // Fixed fields, so this path ends in its type error.
    if (f.type != FieldType::Fixed) return cell(field, Value(Decimal{std::string(text)}));
    state_->writer.decimalCell(f, state_->shape.xmlNames[field], text);
}

// Same output as the appending overload, into a fresh string.
std::string encodeXml(const Packet& packet) {
    std::string out;
    encodeXml(packet, out);
    return out;
}

Bytes toBytes(const Packet& packet) {
    const std::string xml = encodeXml(packet);
    // Copies the XML text into a separate byte buffer.
    return Bytes(xml.begin(), xml.end());
}

Packet fromBytes(const Bytes& bytes) {
    // Views the bytes as characters without copying; the parsing itself is decodeXml's.
    return decodeXml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace oriel::packet
