// Time values as RFC 3339 text, the form every record and answer uses.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessaron {

// Microseconds reach every year RFC 3339 can write (a count of nanoseconds
// ends in 2262, before many a "valid until" a server may give).
using SysTime = std::chrono::sys_time<std::chrono::microseconds>;

// Reads "2026-03-04T10:00:00Z" or "2026-03-04T10:00:00.5+01:00", years 0001
// to 9999, a fraction to the microsecond; nothing when it does not read.
std::optional<SysTime> parseRFC3339(std::string_view s);

// Now, to be compared with times read here: the system clock's own unit
// (nanoseconds) would overflow against a far date.
inline SysTime sysNow() { return std::chrono::floor<SysTime::duration>(std::chrono::system_clock::now()); }

// The zero time of other systems (0001-01-01T00:00:00Z), which a server may
// send to mean "no time".
inline const SysTime kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// Writes the time in UTC with "Z", with a fraction only when it has one.
std::string formatRFC3339(SysTime t);

}  // namespace tessaron
