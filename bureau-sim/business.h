// The bureau's business: one request line in, one answer out. Requests are
// GBK text, fields separated by "|", the business code first:
//   "01" admission registration (14 fields) -> the new serial number and "|"
//   "99" cancellation of a registration (4 fields)
//   "05" change of registered data (10 fields, the last a 7-character mask)
//   "17" catalogue download (3 fields) -> records separated by "$", fields by
//        "|", quoted where a value needs it (see QuoteItem)
// A refusal has result -1 and the reason in Chinese. Every request, refused
// or not, is journalled with its answer in the same transaction as its
// effect, so the journal and the registrations never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bureau-sim/state.h"

namespace oriel::bureau {

struct Answer {
    std::int32_t result = 0;
    std::string reply;  // GBK bytes, without the closing zero byte
};

// The largest reply the bureau writes, its zero byte included, as its
// interface documents it: callers give catalogue downloads a buffer of this
// size, so that a first download of whole catalogues fits. Every other reply
// is far below 500 bytes.
constexpr std::size_t kReplyCapacity = 8 * 1024 * 1024;

// Handles one request (GBK bytes) and journals it; throws SqliteError when
// the state cannot be read or written (nothing is then changed).
Answer HandleRequest(State& state, const std::string& request);

// The business code of a request (its first field), for the fault switches.
std::string BusinessCode(const std::string& request);

// One item of delimited text: quoted, with inner double quotes doubled,
// when it holds a character of code 32 or less, a double quote or one of
// `separators`; otherwise as it is. A catalogue field is quoted for "|" and
// "$", a record (its fields joined by "|") for "$". UTF-8 in and out, so that
// the second byte of a GBK character is never taken for "|".
std::string QuoteItem(std::string_view item, std::string_view separators);

// "yyyy-mm-dd", a real calendar date.
bool IsDate(std::string_view text);

}  // namespace oriel::bureau
