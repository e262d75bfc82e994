// JSON text of a reply, exactly as nlohmann::json's dump(-1, ' ', false,
// error_handler_t::replace) writes it, only faster on long strings: a reply
// carrying a packet is one string of tens of megabytes, and the library
// decodes it one byte at a time.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace oriel::host {

void appendJsonText(const nlohmann::json& value, std::string& out);
std::string jsonText(const nlohmann::json& value);

}  // namespace oriel::host
