#include "host/json_variant.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/base64.h"
#include "host/host_error.h"
#include "host/json_text.h"
#include "platform/automation/oledate.h"
#include "platform/text/encoding.h"

namespace oriel::host {
namespace {

// Pieces in which long values go out: a packet of tens of megabytes is
// escaped (or encoded) one piece at a time into the sink.
constexpr std::size_t kPiece = 64u << 10;

Variant byteArray(const char* data, std::size_t size) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    if (!array) throw std::bad_alloc();
    if (size) std::memcpy(array->pvData, data, size);
    Variant out;
    out.vt = VT_ARRAY | VT_UI1;
    out.parray = array;
    return out;
}

Variant dateFromText(const std::string& text) {
    std::string t = text;
    if (auto at = t.find('T'); at != std::string::npos) t[at] = ' ';
    auto date = TryParseOleDate(t);
    if (!date) throw ValueFault("'" + text + "' is not a valid date and time");
    return Variant(*date);
}

bool isPacketText(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return (text.starts_with("<?xml") || text.starts_with("<DATAPACKET")) && text::IsValidUtf8(text);
}

}  // namespace

// ---- reading ----

JsonReader::JsonReader(std::string_view text, const DecodeLimits& limits) : text_(text), limits_(limits) {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

void JsonReader::syntaxError(const std::string& what) const {
    throw HostError(400, E_INVALIDARG,
                    "the request body is not valid JSON: " + what + " at byte " + std::to_string(at_ + 1));
}

void JsonReader::skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
        ++at_;
}

char JsonReader::peek() {
    skipBlanks();
    return at_ < text_.size() ? text_[at_] : '\0';
}

bool JsonReader::consume(char c) {
    if (peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
}

void JsonReader::expect(char c) {
    if (!consume(c)) syntaxError(at_ >= text_.size() ? "the text ends early" : std::string("expected '") + c + "'");
}

void JsonReader::expectEnd() {
    skipBlanks();
    if (at_ != text_.size()) syntaxError("unexpected text after the value");
}

void JsonReader::count(std::size_t values, std::size_t bytes) {
    values_ += values;
    bytes_ += bytes;
    if (values_ > limits_.maxValues)
        throw HostError(413, E_INVALIDARG,
                        "the request's arguments hold more than " + std::to_string(limits_.maxValues) + " values");
    if (bytes_ > limits_.maxDecodedBytes)
        throw HostError(413, E_INVALIDARG,
                        "the request's arguments decode to more than " + std::to_string(limits_.maxDecodedBytes) +
                            " bytes");
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

void JsonReader::appendStringTo(std::string& out) {
    if (peek() != '"') syntaxError("expected a string");
    ++at_;
    const std::size_t mark = out.size();
    for (;;) {
        // Runs without escapes are copied whole.
        std::size_t run = at_;
        while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
               static_cast<unsigned char>(text_[run]) >= 0x20)
            ++run;
        out.append(text_.data() + at_, run - at_);
        at_ = run;
        if (at_ >= text_.size()) syntaxError("a string is not closed");
        const char c = text_[at_++];
        if (c == '"') break;
        if (c != '\\') {
            --at_;
            syntaxError("a control character inside a string");
        }
        if (at_ >= text_.size()) syntaxError("a string is not closed");
        const char e = text_[at_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto unit = [&]() -> std::uint32_t {
                if (text_.size() - at_ < 4) syntaxError("a \\u escape needs four hex digits");
                std::uint32_t v = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = hexValue(text_[at_ + k]);
                    if (h < 0) syntaxError("a \\u escape needs four hex digits");
                    v = v * 16 + static_cast<std::uint32_t>(h);
                }
                at_ += 4;
                return v;
            };
            std::uint32_t cp = unit();
            if (cp >= 0xDC00 && cp <= 0xDFFF) syntaxError("a low surrogate without its high one");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (text_.substr(at_, 2) != "\\u") syntaxError("a high surrogate without its low one");
                at_ += 2;
                std::uint32_t low = unit();
                if (low < 0xDC00 || low > 0xDFFF) syntaxError("a high surrogate without its low one");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(cp, out);
            break;
        }
        default: --at_; syntaxError("an unknown escape in a string");
        }
    }
    if (!text::IsValidUtf8(std::string_view(out).substr(mark))) syntaxError("a string is not valid UTF-8");
}

std::string JsonReader::readString() {
    std::string out;
    appendStringTo(out);
    return out;
}

void JsonReader::skipValue() {
    // Iterative: what is skipped may nest as deep as the limit allows.
    std::vector<char> open;
    for (;;) {
        const char c = peek();
        if (c == '[' || c == '{') {
            if (open.size() >= static_cast<std::size_t>(kMaxNesting))
                throw HostError(400, E_INVALIDARG,
                                "the request body nests deeper than " + std::to_string(kMaxNesting) + " levels");
            ++at_;
            const char close = c == '[' ? ']' : '}';
            if (consume(close)) goto done;
            open.push_back(close);
            if (close == '}') {
                readString();
                expect(':');
            }
            continue;
        }
        if (c == '"') {
            readString();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            scanNumber();  // checked, not converted: a skipped 1e400 is no fault
        } else if (text_.substr(at_, 4) == "true" || text_.substr(at_, 4) == "null") {
            at_ += 4;
        } else if (text_.substr(at_, 5) == "false") {
            at_ += 5;
        } else {
            syntaxError(at_ >= text_.size() ? "the text ends early" : "expected a value");
        }
    done:
        for (;;) {
            if (open.empty()) return;
            if (consume(',')) {
                if (open.back() == '}') {
                    readString();
                    expect(':');
                }
                break;
            }
            expect(open.back());
            open.pop_back();
        }
    }
}

std::string_view JsonReader::scanNumber() {
    skipBlanks();
    const std::size_t start = at_;
    auto digits = [&] {
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0')
        ++at_;
    else if (!digits())
        syntaxError("a number without digits");
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        if (!digits()) syntaxError("a number without digits after its point");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
        if (!digits()) syntaxError("a number without digits in its exponent");
    }
    return text_.substr(start, at_ - start);
}

Variant JsonReader::readNumber() {
    const std::string_view number = scanNumber();
    const bool integral = number.find_first_of(".eE") == std::string_view::npos;
    if (integral) {
        if (number.front() == '-') {
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            if (ec == std::errc() && end == number.data() + number.size()) {
                if (n >= std::numeric_limits<std::int32_t>::min()) return Variant(static_cast<std::int32_t>(n));
                return Variant(n);
            }
        } else {
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            if (ec == std::errc() && end == number.data() + number.size()) {
                if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    return Variant(static_cast<std::int32_t>(n));
                if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return Variant(static_cast<std::int64_t>(n));
                return Variant(static_cast<double>(n));
            }
        }
    }
    // The C locale is the process's: strtod reads a point.
    const std::string copy(number);
    const double value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) throw ValueFault("the number " + copy + " is beyond the range of a double");
    return Variant(value);
}

Variant JsonReader::readVariant() { return readValue(0); }

Variant JsonReader::readValue(int depth) {
    const char c = peek();
    count(1, sizeof(VARIANT));
    switch (c) {
    case '[': return readArray(depth);
    case '{': return readTagged();
    case '"': {
        std::string text = readString();
        if (text.find('\0') != std::string::npos)
            throw ValueFault("the text holds a NUL character (\\u0000), which no text argument may carry");
        Variant out(text);
        count(0, 2 * static_cast<std::size_t>(SysStringLen(out.bstrVal)));
        return out;
    }
    case 't':
    case 'f':
    case 'n':
        if (text_.substr(at_, 4) == "true") {
            at_ += 4;
            return Variant(true);
        }
        if (text_.substr(at_, 5) == "false") {
            at_ += 5;
            return Variant(false);
        }
        if (text_.substr(at_, 4) == "null") {
            at_ += 4;
            return Variant::Null();
        }
        syntaxError("expected a value");
    default:
        if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
        syntaxError(at_ >= text_.size() ? "the text ends early" : "expected a value");
    }
}

Variant JsonReader::readArray(int depth) {
    if (depth >= kMaxNesting)
        throw HostError(400, E_INVALIDARG, "arrays nest deeper than " + std::to_string(kMaxNesting) + " levels");
    expect('[');
    std::vector<Variant> items;
    // The first value without a VARIANT form is reported once the array
    // has been read to its end.
    std::optional<ValueFault> fault;
    if (!consume(']')) {
        do {
            try {
                items.push_back(readValue(depth + 1));
            } catch (const ValueFault& f) {
                if (!fault) fault = f;
            }
        } while (consume(','));
        expect(']');
    }
    if (fault) throw *fault;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    if (!array) throw std::bad_alloc();
    // The items move into the array: their contents are not copied.
    auto* slots = static_cast<VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < items.size(); ++i) slots[i] = items[i].detach();
    Variant out;
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
    return out;
}

Variant JsonReader::readTagged() {
    // The whole object is read before a fault is raised.
    std::optional<std::string> fault;
    std::optional<Variant> value;
    int members = 0;
    readObject([&](const std::string& key) {
        if (++members > 1) {
            fault = fault.value_or("a tagged value has exactly one member ($date, $packet, $bytes or $empty)");
            skipValue();
            return;
        }
        const char c = peek();
        try {
            if (key == "$date") {
                if (c == '"')
                    value = dateFromText(readString());
                else if (c == '-' || (c >= '0' && c <= '9'))
                    value = Variant(OleDate{readNumber().toDouble()});
                else
                    throw ValueFault("$date takes a text \"yyyy-mm-ddThh:nn:ss\" or a number of days");
            } else if (key == "$packet") {
                if (c != '"') throw ValueFault("$packet takes the packet's XML text");
                std::string text = readString();
                count(0, text.size());
                value = byteArray(text.data(), text.size());
            } else if (key == "$bytes") {
                if (c != '"') throw ValueFault("$bytes takes base64 text");
                std::string text = readString();
                auto bytes = base64Decode(text);
                if (!bytes) throw ValueFault("$bytes is not valid base64");
                count(0, bytes->size());
                value = byteArray(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            } else if (key == "$empty") {
                if (c != 't') throw ValueFault("$empty takes true");
                if (text_.substr(at_, 4) != "true") syntaxError("expected a value");
                at_ += 4;
                value = Variant();
            } else {
                throw ValueFault("unknown tagged value \"" + key + "\" (expected $date, $packet, $bytes or $empty)");
            }
        } catch (const ValueFault& f) {
            fault = f.what();
            // Whatever is left of the member's value.
            const char next = peek();
            if (next != ',' && next != '}') skipValue();
        }
    });
    if (members == 0) fault = "a tagged value has exactly one member ($date, $packet, $bytes or $empty)";
    if (fault) throw ValueFault(*fault);
    return std::move(*value);
}

// ---- writing ----

namespace {

void writeValue(const VARIANT& v, ReplySink& out);

void writeDate(DATE days, ReplySink& out) {
    DateTimeParts p;
    try {
        p = OleDateToParts(OleDate{days});
    } catch (const std::exception&) {
        out.text() += "{\"$date\":";
        appendJsonNumber(days, out.text());
        out.text() += '}';
        return;
    }
    char buf[64];
    if (p.millisecond)
        std::snprintf(buf, sizeof buf, "{\"$date\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03d\"}", p.year, p.month, p.day,
                      p.hour, p.minute, p.second, p.millisecond);
    else
        std::snprintf(buf, sizeof buf, "{\"$date\":\"%04d-%02d-%02dT%02d:%02d:%02d\"}", p.year, p.month, p.day,
                      p.hour, p.minute, p.second);
    out.text() += buf;
}

template <typename Integer>
void writeInteger(Integer n, ReplySink& out) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.text().append(buf, static_cast<std::size_t>(end - buf));
}

void writeDouble(double d, ReplySink& out) {
    if (std::isfinite(d))
        appendJsonNumber(d, out.text());
    else
        out.text() += "null";
}

// Valid UTF-8 of any length, quoted and escaped piece by piece. A piece
// never ends inside a character.
void writeLongUtf8(std::string_view text, ReplySink& out) {
    out.text() += '"';
    while (!text.empty()) {
        std::size_t n = std::min(text.size(), kPiece);
        while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        appendEscapedUtf8(text.substr(0, n), out.text());
        out.check();
        text.remove_prefix(n);
    }
    out.text() += '"';
}

void writeBstr(BSTR text, ReplySink& out) {
    std::u16string_view all(text ? text : u"", SysStringLen(text));
    if (all.size() <= kPiece / 4) {
        appendJsonString(text::Utf16ToUtf8Lenient(all), out.text());
        return;
    }
    // Converted piece by piece; a piece never ends between the halves of a
    // surrogate pair. The lenient conversion always gives UTF-8.
    out.text() += '"';
    while (!all.empty()) {
        std::size_t n = std::min(all.size(), kPiece / 4);
        if (n < all.size() && all[n - 1] >= 0xD800 && all[n - 1] <= 0xDBFF) --n;
        appendEscapedUtf8(text::Utf16ToUtf8Lenient(all.substr(0, n)), out.text());
        out.check();
        all.remove_prefix(n);
    }
    out.text() += '"';
}

void writeBase64(const std::uint8_t* data, std::size_t size, ReplySink& out) {
    out.text() += '"';
    constexpr std::size_t piece = kPiece / 4 * 3;  // a multiple of 3: the pieces join seamlessly
    for (std::size_t at = 0; at < size || at == 0; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        out.text() += base64Encode(Bytes(data + at, data + at + n));
        out.check();
        if (size == 0) break;
    }
    out.text() += '"';
}

// The elements of dimension `dim` (1 = leftmost) at the indices fixed so
// far; the leftmost dimension is the outermost JSON array.
void writeArrayDimension(SAFEARRAY* array, VARTYPE elementType, UINT dim, std::vector<LONG>& indices, ReplySink& out) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, dim, &lower);
    SafeArrayGetUBound(array, dim, &upper);
    out.text() += '[';
    for (LONG i = lower; i <= upper; ++i) {
        if (i != lower) out.text() += ',';
        indices[dim - 1] = i;
        if (dim < indices.size()) {
            writeArrayDimension(array, elementType, dim + 1, indices, out);
            continue;
        }
        Variant element;
        HRESULT hr;
        if (elementType == VT_VARIANT) {
            hr = SafeArrayGetElement(array, indices.data(), static_cast<VARIANT*>(&element));
        } else if (elementType == VT_DECIMAL) {
            hr = SafeArrayGetElement(array, indices.data(), &element.decVal);
            element.vt = VT_DECIMAL;
        } else {
            // Every other element fits the value union, which starts at the
            // same address whatever its member.
            hr = SafeArrayGetElement(array, indices.data(), &element.llVal);
            if (SUCCEEDED(hr)) element.vt = elementType;
        }
        if (SUCCEEDED(hr))
            writeValue(element, out);
        else
            out.text() += "null";
        out.check();
    }
    out.text() += ']';
}

void writeArray(const VARIANT& v, ReplySink& out) {
    SAFEARRAY* array = v.parray;
    if (!array) {
        out.text() += "[]";
        return;
    }
    const VARTYPE elementType = v.vt & VT_TYPEMASK;
    const UINT dims = SafeArrayGetDim(array);
    if (dims == 1 && (elementType == VT_UI1 || elementType == VT_I1)) {
        const std::string_view text(static_cast<const char*>(array->pvData), SafeArrayElementCount(array));
        if (isPacketText(text)) {
            out.text() += "{\"$packet\":";
            writeLongUtf8(text, out);
        } else {
            out.text() += "{\"$bytes\":";
            writeBase64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
        }
        out.text() += '}';
        return;
    }
    std::vector<LONG> indices(dims, 0);
    writeArrayDimension(array, elementType, 1, indices, out);
}

void writeValue(const VARIANT& v, ReplySink& out) {
    if (v.vt & VT_BYREF) {
        Variant target;
        if (FAILED(VariantCopyInd(&target, &v))) {
            out.text() += "null";
            return;
        }
        return writeValue(target, out);
    }
    if (v.vt & VT_ARRAY) return writeArray(v, out);
    switch (v.vt) {
    case VT_EMPTY: out.text() += "{\"$empty\":true}"; break;
    case VT_I1: writeInteger(static_cast<int>(v.cVal), out); break;
    case VT_UI1: writeInteger(static_cast<unsigned>(v.bVal), out); break;
    case VT_I2: writeInteger(v.iVal, out); break;
    case VT_UI2: writeInteger(v.uiVal, out); break;
    case VT_I4:
    case VT_INT: writeInteger(v.lVal, out); break;
    case VT_UI4:
    case VT_UINT: writeInteger(v.ulVal, out); break;
    case VT_I8: writeInteger(v.llVal, out); break;
    case VT_UI8: writeInteger(v.ullVal, out); break;
    case VT_R4: writeDouble(static_cast<double>(v.fltVal), out); break;
    case VT_R8: writeDouble(v.dblVal, out); break;
    case VT_CY: writeDouble(static_cast<double>(v.cyVal.int64) / 10000.0, out); break;
    case VT_DECIMAL: writeDouble(std::stod(DecimalToText(v.decVal)), out); break;
    case VT_DATE: writeDate(v.date, out); break;
    case VT_BSTR: writeBstr(v.bstrVal, out); break;
    case VT_BOOL: out.text() += v.boolVal != VARIANT_FALSE ? "true" : "false"; break;
    default: out.text() += "null"; break;  // VT_NULL; interfaces and error codes have no JSON form
    }
}

}  // namespace

void WriteJson(const VARIANT& value, ReplySink& out) {
    writeValue(value, out);
    out.check();
}

bool looksLikePacket(const Bytes& bytes) {
    return isPacketText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Variant variantFromJson(const nlohmann::json& value) {
    const std::string text = jsonText(value);
    JsonReader reader(text, DecodeLimits{});
    try {
        Variant out = reader.readVariant();
        reader.expectEnd();
        return out;
    } catch (const ValueFault& f) {
        throw HostError(400, E_INVALIDARG, f.what());
    }
}

nlohmann::json jsonFromVariant(const VARIANT& value) {
    StringSink sink;
    WriteJson(value, sink);
    return nlohmann::json::parse(sink.text());
}

}  // namespace oriel::host
