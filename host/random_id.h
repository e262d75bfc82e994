// Object ids: 128 bits from the system's cryptographic generator, in hex, so
// that one client cannot guess another's object.
#pragma once

#include <string>

namespace oriel::host {

std::string newObjectId();

}  // namespace oriel::host
