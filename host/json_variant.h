// VARIANT <-> JSON. Plain JSON values map naturally; tagged objects carry what
// JSON cannot say:
//   null                      <-> VT_NULL
//   true / false              <-> VT_BOOL (-1 / 0)
//   integer                   ->  VT_I4 when it fits, else VT_I8 (VT_R8 beyond 64 bits)
//   other number              ->  VT_R8
//   string (UTF-8)            <-> VT_BSTR (UTF-16)
//   [ ... ]                   <-> VT_ARRAY | VT_VARIANT, lower bound 0
//   {"$date": "2026-03-01T08:05:09"}   <-> VT_DATE (".zzz" when there are
//                                 milliseconds; a number of days for dates
//                                 outside the years 100 to 9999)
//   {"$packet": "<?xml ..."}  <-> VT_ARRAY | VT_UI1 holding XML text (UTF-8)
//   {"$bytes": "base64"}      <-> any other byte array
//   {"$empty": true}          <-> VT_EMPTY
// Going out, every integer type is a JSON integer, R4/CY/DECIMAL are numbers,
// other arrays are JSON arrays (nested for several dimensions), and values
// JSON cannot carry (interfaces, VT_ERROR) are null.
//
// Requests are read straight from their text into VARIANTs, without a JSON
// tree in between: nesting is refused as the reader meets it (it never
// recurses deeper than kMaxNesting), and what the values decode to is
// counted against DecodeLimits as it grows. Replies are written straight
// from the VARIANTs into a ReplySink, piece by piece, so that a packet of
// tens of megabytes is never held twice.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/reply_sink.h"
#include "platform/automation/variant.h"

namespace oriel::host {

// Arrays nest no deeper than this inside an argument (and nothing in a
// request body deeper than this plus the body's own two levels).
inline constexpr int kMaxNesting = 64;

// What the arguments of one request may decode to: values (every array
// element counts) and bytes (text as UTF-16, byte arrays, 16 bytes a value).
struct DecodeLimits {
    std::size_t maxValues = 1'000'000;
    std::size_t maxDecodedBytes = 256u << 20;
};

// A well-formed JSON value that has no VARIANT form (a bad tagged value, a
// number beyond a double, text holding NUL). The reader has read past it.
class ValueFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one request body. Syntax errors throw HostError 400 ("the request
// body is not valid JSON: ..."); limits throw HostError 413; nesting deeper
// than allowed throws HostError 400 at once.
class JsonReader {
public:
    JsonReader(std::string_view text, const DecodeLimits& limits);

    void skipBlanks();
    bool consume(char c);  // after blanks
    void expect(char c);   // after blanks
    char peek();           // after blanks; 0 at the end
    // The whole text was read (blanks may follow).
    void expectEnd();

    // A JSON string, as UTF-8.
    std::string readString();
    // Any JSON value, checked and dropped.
    void skipValue();
    // A value as a VARIANT. Throws ValueFault once the value is read.
    Variant readVariant();

    // The members of an object: `member(key)` reads each member's value.
    template <typename Member>
    void readObject(Member&& member) {
        expect('{');
        if (consume('}')) return;
        do {
            if (peek() != '"') syntaxError("expected a member name");
            std::string key = readString();
            expect(':');
            member(key);
        } while (consume(','));
        expect('}');
    }

    [[noreturn]] void syntaxError(const std::string& what) const;

private:
    Variant readValue(int depth);
    Variant readArray(int depth);
    Variant readTagged();
    Variant readNumber();
    std::string_view scanNumber();
    void count(std::size_t values, std::size_t bytes);
    void appendStringTo(std::string& out);

    std::string_view text_;
    std::size_t at_ = 0;
    DecodeLimits limits_;
    std::size_t values_ = 0;
    std::size_t bytes_ = 0;
};

// The JSON text of a value, written into `out` as it is made.
void WriteJson(const VARIANT& value, ReplySink& out);

// The same through a JSON tree, for tools and tests: the value's text is
// read as a request's argument would be (HostError 400 for a value without
// a VARIANT form), and a VARIANT's JSON form parsed back.
Variant variantFromJson(const nlohmann::json& value);
nlohmann::json jsonFromVariant(const VARIANT& value);

// Byte arrays whose text is a data packet travel as $packet.
bool looksLikePacket(const Bytes& bytes);

}  // namespace oriel::host
