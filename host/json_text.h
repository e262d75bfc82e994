// JSON text of a reply, exactly as nlohmann::json's dump(-1, ' ', false,
// error_handler_t::replace) writes it, only faster on long strings: a reply
// carrying a packet is one string of tens of megabytes, and the library
// decodes it one byte at a time.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace oriel::host {

void appendJsonText(const nlohmann::json& value, std::string& out);
std::string jsonText(const nlohmann::json& value);

// A string's JSON text, quotes included, exactly as the library writes it
// (text that is not UTF-8 gets the library's replacement characters).
void appendJsonString(std::string_view text, std::string& out);
// The escapes of UTF-8 text without the quotes: controls, quote and
// backslash escaped, every other byte as it is. For a long text written in
// pieces; the caller has made sure that it is UTF-8.
void appendEscapedUtf8(std::string_view utf8, std::string& out);
// A number as the library writes it.
void appendJsonNumber(double value, std::string& out);

}  // namespace oriel::host
