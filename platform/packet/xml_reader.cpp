// XML -> Packet. pugixml parses a private copy in place; every structural
// rule is checked here so that callers only ever see a well-formed packet.
#include "platform/packet/codec.h"

#include "platform/packet/base64.h"
#include "platform/packet/date_text.h"
#include "platform/packet/xml_name.h"
#include "platform/text/encoding.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace oriel::packet {
namespace {

constexpr int kMaxNesting = 16;

std::string quoted(std::string_view s) {
    constexpr std::size_t kMax = 60;
    if (s.size() > kMax) return "'" + std::string(s.substr(0, kMax)) + "...'";
    return "'" + std::string(s) + "'";
}

bool parseInt(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parseFlag(const pugi::xml_attribute& a, bool& out) {
    if (!a) return true;
    std::string_view v = a.value();
    if (equalsIgnoreCase(v, "true")) out = true;
    else if (equalsIgnoreCase(v, "false")) out = false;
    else return false;
    return true;
}

bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string hexCode(std::uint32_t c) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
    return "U+" + out;
}

// The reference starting at xml[at] ('&'): one of the five predefined
// entities or a character reference to a character XML allows.
void checkReference(std::string_view xml, std::size_t at) {
    const auto semicolon = xml.substr(at, 16).find(';');
    if (semicolon == std::string_view::npos)
        throw PacketError("packet is not well-formed XML: an '&' begins no reference at offset " + std::to_string(at));
    const std::string_view name = xml.substr(at + 1, semicolon - 1);
    const std::string_view whole = xml.substr(at, semicolon + 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return;
    if (name.empty() || name[0] != '#')
        throw PacketError("packet is not well-formed XML: " + quoted(whole) + " refers to an undefined entity");
    const bool hex = name.size() > 1 && name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    bool valid = !digits.empty();
    for (char ch : digits) {
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) {
            valid = false;
            break;
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (code > 0x10FFFF) {  // also where more digits would overflow
            valid = false;
            break;
        }
    }
    if (!valid || !isXmlChar(code))
        throw PacketError("packet is not well-formed XML: the character reference " + quoted(whole) +
                          " is no character XML allows");
}

// Every character is one XML 1.0 allows, in valid UTF-8, and every '&' in
// markup begins a reference checkReference accepts (pugixml would keep an
// undefined entity as text and encode whatever number a reference holds).
// Comments, CDATA sections and processing instructions carry '&' as text.
void checkCharacters(std::string_view xml) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    const auto hasZero = [&](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    const auto skipTo = [&](std::size_t from, std::string_view end) {
        const auto stop = xml.find(end, from);
        const std::size_t to = stop == std::string_view::npos ? xml.size() : stop + end.size();
        if (!text::IsValidUtf8(xml.substr(from, to - from))) throw PacketError("packet is not valid UTF-8 text");
        return to;
    };
    std::size_t i = 0;
    while (i < xml.size()) {
        // Eight plain ASCII characters at a time: most of a packet is.
        std::uint64_t w;
        while (i + 8 <= xml.size()) {
            std::memcpy(&w, xml.data() + i, 8);
            if ((w & kHigh) || (((w - kOnes * 0x20) & ~w & kHigh) != 0) || hasZero(w ^ (kOnes * '&')) ||
                hasZero(w ^ (kOnes * '<')))
                break;
            i += 8;
        }
        if (i >= xml.size()) break;
        const auto c = static_cast<unsigned char>(xml[i]);
        if (c >= 0x80) {
            const std::size_t n = text::Utf8SequenceLength(xml, i);
            if (n == 0) throw PacketError("packet is not valid UTF-8 text");
            if (n == 3 && c == 0xEF && static_cast<unsigned char>(xml[i + 1]) == 0xBF &&
                static_cast<unsigned char>(xml[i + 2]) >= 0xBE)
                throw PacketError("packet is not well-formed XML: it holds the noncharacter " +
                                  hexCode(xml[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF) + " at offset " + std::to_string(i));
            i += n;
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            throw PacketError("packet is not well-formed XML: it holds the control character " + hexCode(c) +
                              " at offset " + std::to_string(i));
        } else if (c == '&') {
            checkReference(xml, i);
            ++i;
        } else if (c == '<' && xml.substr(i, 4) == "<!--") {
            i = skipTo(i + 4, "-->");
        } else if (c == '<' && xml.substr(i, 9) == "<![CDATA[") {
            i = skipTo(i + 9, "]]>");
        } else if (c == '<' && xml.substr(i, 2) == "<?") {
            i = skipTo(i + 2, "?>");
        } else {
            ++i;
        }
    }
}

// Only UTF-8 packets are read; a declaration naming another encoding, a
// UTF-16 byte order mark or bytes that are not UTF-8 are refused up front.
void checkEncoding(std::string_view xml) {
    if (xml.size() >= 2 && ((xml[0] == '\xFE' && xml[1] == '\xFF') || (xml[0] == '\xFF' && xml[1] == '\xFE')))
        throw PacketError("packet is UTF-16 text; packets are UTF-8");
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    if (xml.substr(0, 5) == "<?xml") {
        const auto end = xml.find("?>");
        const auto decl = xml.substr(0, end == std::string_view::npos ? xml.size() : end);
        const auto at = decl.find("encoding");
        if (at != std::string_view::npos) {
            auto rest = decl.substr(at + 8);
            const auto q = rest.find_first_of("\"'");
            if (q != std::string_view::npos) {
                const char quote = rest[q];
                rest = rest.substr(q + 1);
                const auto close = rest.find(quote);
                const auto name = rest.substr(0, close);
                if (!equalsIgnoreCase(name, "UTF-8") && !equalsIgnoreCase(name, "UTF8"))
                    throw PacketError("packet declares the encoding " + quoted(name) + "; packets are UTF-8");
            }
        }
    }
    checkCharacters(xml);
}

// Where a row sits, for messages: "row 3", "row 2 > qryBody row 1".
struct Where {
    const Where* parent;
    std::string_view dataset;  // empty at the top
    std::size_t row;           // 1-based
};

std::string describe(const Where& w) {
    std::string s = w.parent ? describe(*w.parent) + " > " + std::string(w.dataset) + " " : "";
    return s + "row " + std::to_string(w.row);
}

struct Shape {
    const std::vector<Field>* fields = nullptr;
    std::vector<std::string> xmlNames;
    std::unordered_map<std::string_view, std::size_t> byXmlName;
    std::vector<std::size_t> nested;       // positions of nested fields
    std::vector<int> nestedOrdinal;        // per field: index into `nested`, or -1
    std::vector<std::string> rowElements;  // per nested ordinal: "ROW" + name
    std::vector<std::unique_ptr<Shape>> children;

    explicit Shape(const std::vector<Field>& f) : fields(&f) {
        xmlNames.reserve(f.size());
        nestedOrdinal.assign(f.size(), -1);
        for (std::size_t i = 0; i < f.size(); ++i) xmlNames.push_back(xmlNameFor(f[i].name));
        for (std::size_t i = 0; i < f.size(); ++i) {
            byXmlName.emplace(xmlNames[i], i);
            if (f[i].isNested()) {
                nestedOrdinal[i] = static_cast<int>(nested.size());
                nested.push_back(i);
                rowElements.push_back("ROW" + xmlNames[i]);
                children.push_back(std::make_unique<Shape>(f[i].fields));
            }
        }
    }

    std::optional<std::size_t> lookup(std::string_view xmlName, std::size_t guess) const {
        if (guess < xmlNames.size() && xmlNames[guess] == xmlName) return guess;
        auto it = byXmlName.find(xmlName);
        if (it == byXmlName.end()) return std::nullopt;
        return it->second;
    }
};

class Reader {
public:
    std::vector<Field> fields(const pugi::xml_node& fieldsNode, int depth) {
        if (depth > kMaxNesting) throw PacketError("nested datasets deeper than " + std::to_string(kMaxNesting) + " levels");
        std::vector<Field> out;
        for (auto node : fieldsNode.children()) {
            if (node.type() != pugi::node_element) continue;
            if (std::strcmp(node.name(), "FIELD") != 0)
                throw PacketError("FIELDS holds a <" + std::string(node.name()) + "> element");
            if (depth == 0 && node.attribute("fieldname")) fpc_ = true;
            out.push_back(field(node, depth));
            const auto& added = out.back();
            for (std::size_t j = 0; j + 1 < out.size(); ++j)
                if (equalsIgnoreCase(out[j].name, added.name))
                    throw PacketError("field " + quoted(added.name) + " appears twice");
        }
        return out;
    }

    void rows(const Shape& shape, const pugi::xml_node& parent, std::string_view rowElement,
              const Where* outer, std::string_view dataset, std::vector<Row>& out) {
        std::size_t n = 0;
        for (auto node = parent.first_child(); node; node = node.next_sibling()) {
            if (node.type() != pugi::node_element) {
                if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
                    throw PacketError(std::string(outer ? describe(*outer) + ": " : "") + "text among the rows of " +
                                      (dataset.empty() ? std::string("ROWDATA") : std::string(dataset)));
                continue;
            }
            const Where where{outer, dataset, ++n};
            if (rowElement != node.name())
                throw PacketError(describe(where) + ": expected a <" + std::string(rowElement) + "> element, found <" +
                                  std::string(node.name()) + ">");
            out.push_back(row(shape, node, where));
            pairCheck(out, where);
            if (fpc_ && out.back().state == RowState::Modified) wholeRecordToChanges(*shape.fields, out);
        }
        if (!out.empty() && out.back().state == RowState::Original)
            throw PacketError(describe({outer, dataset, out.size()}) +
                              ": an original row (RowState 1) is not followed by its modified row (RowState 8)");
    }

    // A packet Free Pascal's TBufDataset wrote (its FIELDs name a
    // `fieldname`): its modified row (RowState 8) is the whole new record,
    // an absent value null, not the changed fields alone.
    bool fpc_ = false;

private:
    std::vector<bool> plainMemo_;  // per top-level field
    // Which fields a row named, one buffer per nesting level (a row's nested
    // rows are read while its own list is still in use).
    std::array<std::vector<bool>, kMaxNesting + 1> seen_;

    static std::size_t depthOf(const Where& where) {
        std::size_t depth = 0;
        for (const Where* w = where.parent; w; w = w->parent) ++depth;
        return depth;
    }

    // A whole new record against its original: the fields that differ
    // (also to null) are the changes; the others read as unchanged.
    static void wholeRecordToChanges(const std::vector<Field>& fields, std::vector<Row>& rows) {
        Row& now = rows.back();
        const Row& before = rows[rows.size() - 2];
        now.changed.assign(fields.size(), false);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].isNested()) continue;
            if (now.values[i] == before.values[i]) now.values[i] = Value();
            else now.changed[i] = true;
        }
    }

    static void pairCheck(const std::vector<Row>& rows, const Where& where) {
        const RowState now = rows.back().state;
        const bool afterOriginal = rows.size() >= 2 && rows[rows.size() - 2].state == RowState::Original;
        if (now == RowState::Modified && !afterOriginal)
            throw PacketError(describe(where) +
                              ": a modified row (RowState 8) without its original row (RowState 1) before it");
        if (afterOriginal && now != RowState::Modified)
            throw PacketError(describe({where.parent, where.dataset, where.row - 1}) +
                              ": an original row (RowState 1) is not followed by its modified row (RowState 8)");
    }

    // Free Pascal's TBufDataset writes FIELD attributes in lower case
    // (`width`, `subtype`, `fieldname`) and `datetime`, `fixedFMT` for
    // types; its decimals' `width` is their scale.
    static pugi::xml_attribute either(const pugi::xml_node& node, const char* upper, const char* lower) {
        const auto a = node.attribute(upper);
        return a ? a : node.attribute(lower);
    }

    Field field(const pugi::xml_node& node, int depth) {
        Field f;
        const auto name = node.attribute("attrname");
        if (!name || !*name.value()) throw PacketError("a FIELD has no attrname");
        f.name = name.value();
        const std::string what = "field " + quoted(f.name);
        const auto typeAttr = node.attribute("fieldtype");
        if (!typeAttr) throw PacketError(what + " has no fieldtype");
        const std::string_view type = typeAttr.value();
        const std::string_view subtype = either(node, "SUBTYPE", "subtype").value();
        const auto is = [&](const char* name) { return equalsIgnoreCase(type, name); };
        if (is("i2")) f.type = FieldType::Int16;
        else if (is("i4")) f.type = FieldType::Int32;  // also SUBTYPE Autoinc
        else if (is("i8")) f.type = FieldType::Int64;
        else if (is("r8")) f.type = equalsIgnoreCase(subtype, "Money") ? FieldType::Money : FieldType::Double;
        else if (is("fixed") || is("fixedFMT")) f.type = FieldType::Fixed;
        else if (is("string")) f.type = FieldType::String;  // also SUBTYPE Guid
        else if (is("string.uni")) f.type = FieldType::WideString;
        else if (is("boolean")) f.type = FieldType::Boolean;
        else if (is("date")) f.type = FieldType::Date;
        else if (is("time")) f.type = FieldType::Time;
        else if (is("dateTime")) f.type = FieldType::DateTime;
        else if (is("nested")) f.type = FieldType::Nested;
        else if (is("bin.hex")) {
            if (subtype.empty() || equalsIgnoreCase(subtype, "Binary") || equalsIgnoreCase(subtype, "Formatted") ||
                equalsIgnoreCase(subtype, "Ole"))
                f.type = FieldType::Binary;
            else if (equalsIgnoreCase(subtype, "Text") || equalsIgnoreCase(subtype, "WideText")) f.type = FieldType::Memo;
            else if (equalsIgnoreCase(subtype, "Graphics")) f.type = FieldType::Graphic;
            else throw PacketError(what + " has the unknown bin.hex SUBTYPE " + quoted(subtype));
        } else {
            throw PacketError(what + " has the unknown fieldtype " + quoted(type));
        }
        f.width = number(either(node, "WIDTH", "width"), "WIDTH", 0, 1 << 30, what);
        f.decimals = number(node.attribute("DECIMALS"), "DECIMALS", 0, 1 << 30, what);
        if (f.type == FieldType::Fixed && !node.attribute("WIDTH") && !node.attribute("DECIMALS") &&
            (node.attribute("width") || is("fixedFMT"))) {
            // Free Pascal: the scale alone; the digits are the most a decimal has.
            f.decimals = f.width;
            f.width = std::max(38, f.decimals);
        }
        if (f.type == FieldType::Fixed && (f.width < 1 || f.decimals > f.width))
            throw PacketError(what + " (fixed) needs WIDTH >= 1 and DECIMALS <= WIDTH");
        // Free Pascal writes a memo's text as it is, not in base64.
        if (depth == 0) plainMemo_.push_back(f.type == FieldType::Memo && !node.attribute("SUBTYPE"));
        f.providerFlags = number(node.attribute("PROVFLAGS"), "PROVFLAGS", 0, 15, what, kDefaultProviderFlags);
        if (!parseFlag(node.attribute("required"), f.required) || !parseFlag(node.attribute("readonly"), f.readOnly))
            throw PacketError(what + " has a required or readonly attribute that is neither true nor false");
        if (f.isNested()) {
            const auto sub = node.child("FIELDS");
            if (!sub) throw PacketError("nested field " + quoted(f.name) + " has no FIELDS");
            f.fields = fields(sub, depth + 1);
        }
        return f;
    }

    static int number(const pugi::xml_attribute& a, const char* attr, int min, int max, const std::string& what,
                      int fallback = 0) {
        if (!a) return fallback;
        std::int64_t v = 0;
        if (!parseInt(a.value(), v) || v < min || v > max)
            throw PacketError(what + " has " + attr + "=" + quoted(a.value()) + ", not a number from " +
                              std::to_string(min) + " to " + std::to_string(max));
        return static_cast<int>(v);
    }

    static Value cell(const Field& f, std::string_view text, const Where& where, bool plainMemo) {
        const auto bad = [&]() -> PacketError {
            return PacketError(describe(where) + ", field " + quoted(f.name) + ": " + quoted(text) + " is not a valid " +
                               fieldTypeName(f.type) + " value");
        };
        switch (f.type) {
            case FieldType::Int16:
            case FieldType::Int32:
            case FieldType::Int64: {
                std::int64_t v = 0;
                if (!parseInt(text, v)) throw bad();
                if ((f.type == FieldType::Int16 && (v < -32768 || v > 32767)) ||
                    (f.type == FieldType::Int32 &&
                     (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())))
                    throw bad();
                return Value(v);
            }
            case FieldType::Double:
            case FieldType::Money: {
                double v = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (text.empty() || ec != std::errc() || end != text.data() + text.size()) throw bad();
                return Value(v);
            }
            case FieldType::Fixed: {
                std::size_t i = 0;
                if (i < text.size() && text[i] == '-') ++i;
                const std::size_t intStart = i;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
                if (i == intStart) throw bad();
                if (i < text.size()) {
                    if (text[i] != '.') throw bad();
                    const std::size_t frac = ++i;
                    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
                    if (i != text.size() || i == frac) throw bad();
                }
                return Value(Decimal{std::string(text)});
            }
            case FieldType::String:
            case FieldType::WideString:
                return Value(std::string(text));
            case FieldType::Boolean:
                if (equalsIgnoreCase(text, "TRUE")) return Value(true);
                if (equalsIgnoreCase(text, "FALSE")) return Value(false);
                throw bad();
            case FieldType::Date:
                if (auto d = parseDateText(text)) return Value(*d);
                if (auto d = parseIsoDateTimeText(text)) return Value(*d);
                throw bad();
            case FieldType::Time:
                if (auto d = parseTimeText(text)) return Value(*d);
                if (auto d = parseIsoDateTimeText(text)) return Value(*d);
                throw bad();
            case FieldType::DateTime:
                if (auto d = parseDateTimeText(text)) return Value(*d);
                if (auto d = parseIsoDateTimeText(text)) return Value(*d);
                throw bad();
            case FieldType::Binary:
            case FieldType::Graphic: {
                auto bytes = decodeBase64(text);
                if (!bytes) throw bad();
                return Value(std::move(*bytes));
            }
            case FieldType::Memo: {
                if (plainMemo) return Value(std::string(text));
                auto bytes = decodeBase64(text);
                if (!bytes) throw bad();
                std::string s(bytes->begin(), bytes->end());
                if (!text::IsValidUtf8(s) || s.find('\0') != std::string::npos) throw bad();
                return Value(std::move(s));
            }
            case FieldType::Nested:
                break;
        }
        throw PacketError(describe(where) + ": field " + quoted(f.name) +
                          " is a nested dataset; its rows go in a <" + xmlNameFor(f.name) + "> element");
    }

    Row row(const Shape& shape, const pugi::xml_node& node, const Where& where) {
        const auto& fields = *shape.fields;
        Row r;
        r.values.resize(fields.size());
        // Reused from row to row: one allocation per packet, not per row.
        std::vector<bool>& seen = seen_[depthOf(where)];
        seen.assign(fields.size(), false);
        std::size_t guess = 0;
        const pugi::xml_attribute* nullsAttr = nullptr;
        pugi::xml_attribute nullsHolder;
        bool stateSeen = false;
        for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            if (name == kRowStateAttr) {
                std::int64_t s = 0;
                if (stateSeen) throw PacketError(describe(where) + ": RowState appears twice");
                stateSeen = true;
                if (!parseInt(a.value(), s) || !validRowState(static_cast<int>(s)) || s != static_cast<int>(s))
                    throw PacketError(describe(where) + ": unknown RowState " + quoted(a.value()));
                r.state = static_cast<RowState>(s);
                continue;
            }
            if (name == kRowNullsAttr) {
                if (nullsAttr) throw PacketError(describe(where) + ": RowNulls appears twice");
                nullsHolder = a;
                nullsAttr = &nullsHolder;
                continue;
            }
            const auto index = shape.lookup(name, guess);
            if (!index) throw PacketError(describe(where) + ": attribute " + quoted(name) + " names no field");
            if (seen[*index]) throw PacketError(describe(where) + ": field " + quoted(fields[*index].name) + " appears twice");
            seen[*index] = true;
            r.values[*index] = cell(fields[*index], a.value(), where, !where.parent && plainMemo_[*index]);
            guess = *index + 1;
        }
        if (r.state == RowState::Modified) {
            r.changed = seen;
            if (nullsAttr) {
                std::string_view list = nullsAttr->value();
                while (!list.empty()) {
                    const auto sp = list.find(' ');
                    const auto item = list.substr(0, sp);
                    list = sp == std::string_view::npos ? std::string_view() : list.substr(sp + 1);
                    if (item.empty()) continue;
                    const auto index = shape.lookup(item, 0);
                    if (!index || fields[*index].isNested())
                        throw PacketError(describe(where) + ": RowNulls names " + quoted(item) + ", which is no field");
                    if (r.changed[*index])
                        throw PacketError(describe(where) + ": field " + quoted(fields[*index].name) +
                                          " is both given and listed in RowNulls");
                    r.changed[*index] = true;
                }
            }
        } else if (nullsAttr) {
            throw PacketError(describe(where) + ": RowNulls belongs on a modified row (RowState 8) only");
        }
        // Nested rows.
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) {
                if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                    throw PacketError(describe(where) + ": a row holds text");
                continue;
            }
            const auto index = shape.lookup(child.name(), 0);
            if (!index || !fields[*index].isNested())
                throw PacketError(describe(where) + ": <" + std::string(child.name()) + "> names no nested field");
            const auto k = static_cast<std::size_t>(shape.nestedOrdinal[*index]);
            if (r.details.empty()) r.details.resize(shape.nested.size());
            if (seen[*index])
                throw PacketError(describe(where) + ": nested field " + quoted(fields[*index].name) + " appears twice");
            seen[*index] = true;
            rows(*shape.children[k], child, shape.rowElements[k], &where, fields[*index].name, r.details[k]);
        }
        return r;
    }
};

std::string kindName(RowState kind) {
    switch (kind) {
        case RowState::Modified: return "a modification (8)";
        case RowState::Inserted: return "an insertion (4)";
        case RowState::Deleted: return "a deletion (2)";
        case RowState::DetailUpdates: return "a change of nested rows (64)";
        default: return "the change kind " + std::to_string(static_cast<int>(kind));
    }
}

// The changes in the order of the CHANGE_LOG, which must name each of them
// once, as what its row's RowState says: a modification by its modified
// row with its original row right before it, a deletion with no original or
// itself as the original (Free Pascal). Free Pascal's writer stores an
// inserted row that follows a deleted one into the deletion's entry (its
// source: a deleted row sets the entry's original, an inserted one its
// record and kind), so an insertion whose original is a deleted row stands
// for both: that deletion, then the insertion. Rows without a RowState are
// unchanged rows of a client that sends its whole dataset: they are not
// changes and are left out. A log that names a row that is no change, or
// leaves a change out, is refused: nothing is guessed. The log is then
// written anew for the rows as they now stand.
void orderByChangeLog(Packet& packet) {
    const auto log = parseChangeLog(*packet.param(kChangeLogParam), packet.rows.size());
    std::vector<Row>& rows = packet.rows;
    // An empty log on rows without a RowState: a data packet, as it is.
    if (log.empty() && std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.state == RowState::Plain; }))
        return;
    std::vector<bool> named(rows.size(), false);
    std::vector<Row> ordered;
    ordered.reserve(rows.size());
    std::vector<ChangeLogEntry> written;
    const auto stateText = [](const Row& r) {
        return r.state == RowState::Plain ? std::string("no RowState")
                                          : "RowState " + std::to_string(static_cast<int>(r.state));
    };
    for (const ChangeLogEntry& e : log) {
        const std::size_t at = static_cast<std::size_t>(e.record) - 1;
        const std::string rowName = "row " + std::to_string(e.record);
        if (named[at]) throw PacketError("CHANGE_LOG names " + rowName + " twice");
        if (e.kind == RowState::Original || rows[at].state != e.kind)
            throw PacketError("CHANGE_LOG names " + rowName + " as " + kindName(e.kind) + ", but the row has " +
                              stateText(rows[at]));
        const bool modification = e.kind == RowState::Modified;
        const std::size_t original = static_cast<std::size_t>(e.original);
        const bool deletionInside = e.kind == RowState::Inserted && original != 0 &&
                                    rows[original - 1].state == RowState::Deleted && !named[original - 1];
        const bool originalFits = modification ? e.original == e.record - 1
                                 : e.kind == RowState::Deleted ? e.original == 0 || e.original == e.record
                                                               : e.original == 0 || deletionInside;
        if (!originalFits)
            throw PacketError("CHANGE_LOG gives " + rowName + " the original row " + std::to_string(e.original) +
                              (modification ? ", not the original row (RowState 1) right before it"
                                            : ", which " + kindName(e.kind) + " does not have"));
        named[at] = true;
        if (deletionInside) {
            named[original - 1] = true;
            ordered.push_back(std::move(rows[original - 1]));
            written.push_back({static_cast<int>(ordered.size()), 0, RowState::Deleted});
        }
        if (modification) {
            named[at - 1] = true;
            ordered.push_back(std::move(rows[at - 1]));
        }
        ordered.push_back(std::move(rows[at]));
        const int record = static_cast<int>(ordered.size());
        written.push_back({record, modification ? record - 1 : 0, e.kind});
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!named[i] && rows[i].state != RowState::Plain)
            throw PacketError("row " + std::to_string(i + 1) + " has " + stateText(rows[i]) +
                              ", but CHANGE_LOG does not name it");
    rows = std::move(ordered);
    packet.setParam(kChangeLogParam, formatChangeLog(written));
}

}  // namespace

Packet decodeXml(std::string_view xml) {
    checkEncoding(xml);
    // pugixml parses in place; the buffer must outlive the document.
    std::unique_ptr<char[]> buffer(new char[xml.size() + 1]);
    std::memcpy(buffer.get(), xml.data(), xml.size());
    buffer[xml.size()] = 0;
    pugi::xml_document doc;
    const auto result = doc.load_buffer_inplace(buffer.get(), xml.size(),
                                                pugi::parse_escapes | pugi::parse_wconv_attribute, pugi::encoding_utf8);
    if (!result)
        throw PacketError(std::string("packet is not well-formed XML: ") + result.description() + " at offset " +
                          std::to_string(result.offset));
    pugi::xml_node root;
    for (auto node : doc.children()) {
        if (node.type() != pugi::node_element) continue;
        if (root) throw PacketError("packet has more than one root element");
        root = node;
    }
    if (std::strcmp(root.name(), "DATAPACKET") != 0)
        throw PacketError("packet's root element is <" + std::string(root.name()) + ">, not <DATAPACKET>");
    if (const auto v = root.attribute("Version"); v && std::strcmp(v.value(), "2.0") != 0)
        throw PacketError("packet version " + quoted(v.value()) + " is not 2.0");
    const auto meta = root.child("METADATA");
    if (!meta) throw PacketError("packet has no METADATA");
    const auto fieldsNode = meta.child("FIELDS");
    if (!fieldsNode) throw PacketError("packet has no FIELDS in its METADATA");

    Packet packet;
    Reader reader;
    packet.fields = reader.fields(fieldsNode, 0);
    if (const auto params = meta.child("PARAMS"))
        for (auto a = params.first_attribute(); a; a = a.next_attribute()) {
            if (!isXmlName(a.name())) throw PacketError("packet param name " + quoted(a.name()) + " is not a name");
            if (packet.param(a.name())) throw PacketError("packet param " + quoted(a.name()) + " appears twice");
            packet.params.push_back({a.name(), a.value()});
        }
    const Shape shape(packet.fields);
    if (const auto rowData = root.child("ROWDATA")) reader.rows(shape, rowData, "ROW", nullptr, "", packet.rows);
    if (packet.param(kChangeLogParam)) orderByChangeLog(packet);
    return packet;
}

}  // namespace oriel::packet
