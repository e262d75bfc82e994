// The bureau error log: "南海医保调用出错日志.txt" beside the server library,
// GBK text, one entry per line ended by CR LF. An entry is the local date and
// time as "yyyy-mm-dd hh:nn:ss" (this server's short date, a blank, its long
// time) followed directly by its text, which begins with "-- ":
//
//   2026-03-01 08:05:09-- 启动南海社保Dll成功[NhHandle=94587354623488]
//
// When the file has reached the limit (500000 bytes) it is moved aside as
// 南海医保调用出错日志2026-03-01 08-05-09.txt (the time of the move) and a new
// one begun. Writers in several processes share the file: each entry is
// written whole, and only one of them moves the file aside.
#pragma once

#include <cstdint>
#include <string>

namespace oriel {

inline constexpr const char* kSiLogFile = "南海医保调用出错日志.txt";
inline constexpr std::int64_t kSiLogLimit = 500000;

// Appends `text` (UTF-8) as one line to the file at `path`, first moving the
// file aside when it has reached `limit` bytes. Nothing is written when the
// trimmed path or text is empty. Line breaks inside the text become blanks
// and characters GBK cannot hold become "?", so the entry stays one line. A
// failure to write is dropped: the log never changes a call's outcome.
void WriteSiLog(const std::string& path, const std::string& text, std::int64_t limit) noexcept;

// The current local date and time as the log writes it.
std::string SiDateTimeText();

}  // namespace oriel
