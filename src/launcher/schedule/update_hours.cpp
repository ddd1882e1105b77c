/*
 * Does the clock arithmetic for the update hours in minutes after local midnight. Differences are
 * wrapped into 0 to 1439, so hours that cross midnight need no case of their own.
 */
#include "launcher/schedule/update_hours.h"

#include <fmt/format.h>

#include <ctime>

namespace tessaron::launcher {

UpdateHours UpdateHours::of(const WindowOptions& o) {
  // An option that gives no clock time leaves that end at its default.
  UpdateHours h;
  h.from = clockTime(o.updateFrom()).value_or(h.from);
  h.until = clockTime(o.updateUntil()).value_or(h.until);
  return h;
}

int UpdateHours::length() const {
  // % keeps the sign in C++, hence the second wrap: 22:00 to 06:00 is 360 - 1320 = -960, which
  // becomes 480.
  int n = ((until - from) % 1440 + 1440) % 1440;
  return n == 0 ? 1440 : n;
}

// The end itself is outside: with 02:00 to 06:00, minute 359 is in and 360 is not.
bool UpdateHours::contains(int minute) const { return ((minute - from) % 1440 + 1440) % 1440 < length(); }

std::string clockWords(int minute) { return fmt::format("{:02}:{:02}", minute / 60 % 24, minute % 60); }

std::string UpdateHours::words() const { return clockWords(from) + "\u2013" + clockWords(until); }

int localMinute(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  return local.tm_hour * 60 + local.tm_min;
}

std::chrono::system_clock::time_point runEnd(const UpdateHours& hours, std::chrono::system_clock::time_point start) {
  int now = localMinute(start);
  if (!hours.contains(now)) return start + std::chrono::minutes(hours.length());
  int left = ((hours.until - now) % 1440 + 1440) % 1440;
  // Zero is possible only when both ends are equal and the run starts on that minute: it then has
  // the whole day.
  if (left == 0) left = 1440;
  // From the start of the current minute: the hours end on the minute.
  auto intoMinute = start.time_since_epoch() % std::chrono::minutes(1);
  // A start at 05:59:30 with an end of 06:00 has left = 1: back 30 seconds, on one minute, exactly
  // 06:00:00.
  return start - intoMinute + std::chrono::minutes(left);
}

}  // namespace tessaron::launcher
