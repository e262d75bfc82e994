// Base64 (RFC 4648, standard alphabet, padded) for byte arrays in JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/value.h"

namespace oriel::host {

std::string base64Encode(const Bytes& bytes);
// Nothing for text that is not canonical padded base64 (whitespace is not
// allowed either: JSON carries it on one line).
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace oriel::host
