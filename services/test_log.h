// The procedure runner's diagnostic log: the ini file "ViruZivaRezuvi.ini" in
// the system directory (profile::SystemDirectory(): $ORIEL_WINDIR, else
// ~/.local/share/oriel/windir), section "star", one key per entry:
//
//   [star]
//   2026-03-06 09:41:07=打开存储过程:stpPub: CommandText does not return a result set
//
// The key is the server machine's local date and time, "yyyy-mm-dd hh:nn:ss"
// (this server's short date and long time format), so entries written within
// one second replace each other, and keys sort in time order. The file is
// shared by every process on the machine. An ini value holds one line in GBK:
// line breaks in a message become blanks and characters GBK cannot hold
// become "?", so every message can be logged.
#pragma once

#include <string>

#include "platform/automation/errors.h"

namespace oriel {

inline constexpr const char* kTestLogFile = "ViruZivaRezuvi.ini";
inline constexpr const char* kTestLogSection = "star";

// The log could not be written: "Unable to write to <path of the file>".
class LogWriteError : public Error {
public:
    using Error::Error;
};

// Writes one entry keyed by the current local time; LogWriteError on failure.
void WriteTestLog(const std::string& message);

}  // namespace oriel
