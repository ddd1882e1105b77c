// Time values as RFC 3339 text, the form every record and answer uses.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessaron {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads "2026-03-04T10:00:00Z" or "2026-03-04T10:00:00.5+01:00"; nothing when
// it does not read or lies outside the years 1678 to 2261.
std::optional<SysTime> parseRFC3339(std::string_view s);

// Writes the time in UTC with "Z", with a fraction only when it has one.
std::string formatRFC3339(SysTime t);

}  // namespace tessaron
