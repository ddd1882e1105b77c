// Text helpers shared by every subsystem.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

using Duration = std::chrono::nanoseconds;

// A text in double quotes with backslash escapes, as Go's %q writes it:
// quotes and backslashes escaped, \a \b \f \n \r \t \v by name, other control
// and unprintable characters as \xNN, \uNNNN or \UNNNNNNNN, and each byte that
// is not valid UTF-8 as \xNN.
std::string quote(std::string_view s);

// A duration as Go prints it: "1m0s", "37s", "500ms", "1.5s", "0s".
std::string formatDuration(Duration d);

// A duration written as Go's flag package reads it ("20s", "1m30s", "500ms",
// "1.5h", "-2s"); nothing when it does not read.
std::optional<Duration> parseDuration(std::string_view s);

// A decimal unsigned 64-bit number with nothing else (no sign, no spaces).
std::optional<std::uint64_t> parseUint64(std::string_view s);

// A rate in bytes per second: a decimal number with an optional K, M or G
// (1024-based, any case), like "2M", "500K", "1.5M"; "0" means no limit, and
// any other rate must come to at least 1024 bytes per second.
std::optional<std::int64_t> parseByteRate(std::string_view s);

// Decodes one UTF-8 sequence at `s[i]`; answers the code point and its length,
// or -1 and 1 for a byte that does not start a valid sequence.
std::pair<std::int32_t, std::size_t> decodeRune(std::string_view s, std::size_t i);

bool validUTF8(std::string_view s);

// The non-empty items of a comma-separated list, white space around them trimmed.
std::vector<std::string> splitCommas(std::string_view s);

// Valid UTF-8 of at most `max` code points with no control character
// (U+0000 to U+001F, U+007F to U+009F).
bool shortText(std::string_view s, std::size_t max);

// A text from a server that is shown to a person as it stands: shortText,
// and none of the invisible or direction-changing characters (U+200B to
// U+200F, U+202A to U+202E, U+2066 to U+2069 and their kin) that make what
// is shown differ from what it says, as "…/\u202egnp.exe" shows as ending
// in ".png".
bool displayText(std::string_view s, std::size_t max);
// Whether a code point is one of those characters.
bool hiddenFormatChar(std::int32_t cp);

// A credential a server handed over, as it may go into a request header:
// RFC 6750's b64token (letters, digits, "-._~+/", then "=" padding only),
// 1 to 4,096 bytes. Nothing else is ever sent, so a value can't add a line
// (or a whole request) to what is sent.
inline constexpr std::size_t kHeaderTokenLimit = 4096;
bool headerToken(std::string_view s);
// A header value the launcher sends: visible ASCII without spaces (a
// bearer credential is "Bearer " and a headerToken), at most 8,192 bytes.
bool headerValue(std::string_view name, std::string_view value);

// Unicode's simple case folding of one code point, and of a whole text (bytes
// that are not UTF-8 stay as they are).
std::int32_t foldRune(std::int32_t r);
std::string foldCase(std::string_view s);
void appendRune(std::string& out, std::int32_t r);

// Texts compared without regard to case (Unicode simple case folding).
bool equalFold(std::string_view a, std::string_view b);

// Unicode white space (the White_Space property), and whether a text begins or
// ends with it.
bool isSpace(std::int32_t r);
bool spaceAtEnds(std::string_view s);
// `s` without the white space at its ends.
std::string_view trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
std::string toUpperASCII(std::string_view s);

}  // namespace tessaron
