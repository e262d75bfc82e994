// The host's log: one line per event on stderr, with a local timestamp.
#pragma once

#include <string>

namespace oriel::host {

void logLine(const std::string& text);

// The first eight characters of an object id, enough to follow one object
// through the log without writing the whole (secret) id.
std::string shortId(const std::string& id);

}  // namespace oriel::host
