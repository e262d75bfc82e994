// Standard base64 (RFC 4648, with padding) for bin.hex values.
#pragma once

#include "platform/automation/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace oriel::packet {

void appendBase64(std::string& out, const std::uint8_t* data, std::size_t size);
// Skips ASCII white space; nullopt on any other character outside the
// alphabet or on bad padding.
std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace oriel::packet
