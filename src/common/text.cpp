/*
 * Checks, compares, trims, quotes and converts text that may hold malformed UTF-8. The functions
 * that care about characters step through the bytes with decodeRune, which marks a bad byte with
 * -1 and a length of 1; each caller decides whether to refuse such a byte, escape it or keep it.
 * Comparing without regard to case rests on foldRune and its table. The number readers answer
 * nullopt unless the whole text fits their form.
 */
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/case_fold_table.h"

namespace tessaron {

// Gives the code point at i and its length in bytes. The length is at least 1 even for bad input,
// so a loop that adds it always moves on. i must be less than s.size().
std::pair<std::int32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  std::int32_t cp, min;
  // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so no branch
  // takes them. For C3 A9, cp starts as 3 and becomes 3 * 64 + 0x29 = U+00E9.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (i + n > s.size()) return {-1, 1};
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // min catches a character written with more bytes than it needs: E0 80 AF decodes to 0x2F, below
  // 0x800. Surrogates are not characters on their own and are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, n};
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = decodeRune(s, i);
    if (cp < 0) return false;
    i += n;
  }
  return true;
}

// The limit counts code points, not bytes, and an empty text passes. Malformed UTF-8 and control
// characters, tab and line feed included, are refused.
bool shortText(std::string_view s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = decodeRune(s, i);
    if (cp < 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (++count > max) return false;
    i += n;
  }
  return true;
}

bool hiddenFormatChar(std::int32_t cp) {
  return cp == 0x00AD || cp == 0x034F || cp == 0x061C || cp == 0x115F || cp == 0x1160 || cp == 0x17B4 || cp == 0x17B5 || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 ||
         cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

bool displayText(std::string_view s, std::size_t max) {
  // This also proves the text is valid UTF-8, so the loop below meets no negative code point.
  if (!shortText(s, max)) return false;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = decodeRune(s, i);
    if (hiddenFormatChar(cp)) return false;
    i += n;
  }
  return true;
}

bool headerToken(std::string_view s) {
  if (s.empty() || s.size() > kHeaderTokenLimit) return false;
  std::size_t i = 0;
  auto tokenChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '+' || c == '/';
  };
  while (i < s.size() && tokenChar(s[i])) ++i;
  // At least one token character must come before the padding: "abc==" passes, while "==" and
  // "a=b" do not.
  if (i == 0) return false;
  while (i < s.size() && s[i] == '=') ++i;
  return i == s.size();
}

bool headerValue(std::string_view name, std::string_view value) {
  // The header's name matches in any letter case, but "Bearer " must be written exactly so; 7 is
  // its length.
  if (equalFold(name, "Authorization")) return value.starts_with("Bearer ") && headerToken(value.substr(7));
  if (value.size() > 8192) return false;
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; elsewhere they
  // fail the second. Spaces fail as well, and an empty value passes.
  return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

namespace {

// Characters Go does not count as printable: controls, separators other than
// the plain space, format characters, private use and non-characters.
bool printable(std::int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x1680 || r == 0x180E || r == 0x202F || r == 0x205F || r == 0x3000 || r == 0xFEFF) return false;
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE0000) return false;
  return true;
}

void hexEscape(std::string& out, char kind, std::uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  out += '\\';
  out += kind;
  // Writes the highest digit first and pads with zeros: 0x7 in two digits is 07.
  for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    if (r < 0) {
      hexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          hexEscape(out, 'x', static_cast<std::uint32_t>(r), 2);
        } else if (r < 0x10000) {
          hexEscape(out, 'u', static_cast<std::uint32_t>(r), 4);
        } else {
          hexEscape(out, 'U', static_cast<std::uint32_t>(r), 8);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros dropped, as Go's fmtFrac
// and fmtInt do together.
std::string fracText(std::uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come from the right, and print turns true at the first that is not zero, so only
    // trailing zeros go. With v = 1050000 and prec = 6, frac becomes "05" and the result is
    // "1.05".
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + frac;
  return out;
}

}  // namespace

std::string formatDuration(Duration d) {
  std::int64_t ns = d.count();
  bool neg = ns < 0;
  // Negating as unsigned also works for the smallest int64, whose positive value does not fit in
  // an int64.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      out = fracText(u, 3) + "\xC2\xB5s";
    } else {
      out = fracText(u, 6) + "ms";
    }
  } else {
    std::uint64_t secNs = u % 60000000000ULL;
    std::uint64_t mins = u / 60000000000ULL;
    // Built from the right, and minutes stay once there are hours: 5400 seconds give "0s", then
    // "30m0s", then "1h30m0s".
    out = fracText(secNs, 9) + "s";
    if (mins > 0) {
      std::uint64_t hours = mins / 60;
      out = std::to_string(mins % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::optional<Duration> parseDuration(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit. The sign is already gone, so "-0" passes too.
  if (s == "0") return Duration(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  // Each round takes one number and its unit, so "1h30m" adds 3600 and 1800 seconds, held as
  // nanoseconds. The sign is applied to the sum at the end.
  while (!s.empty()) {
    std::size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0'), digits = true;
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') value += (s[i++] - '0') * scale, scale /= 10, digits = true;
    }
    if (!digits) return std::nullopt;
    std::size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    long double mult;
    // Microseconds may be written "us", or with either the micro sign U+00B5 or the Greek letter
    // mu U+03BC, which look alike.
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      mult = 1e3L;
    else if (unit == "ms")
      mult = 1e6L;
    else if (unit == "s")
      mult = 1e9L;
    else if (unit == "m")
      mult = 60e9L;
    else if (unit == "h")
      mult = 3600e9L;
    else
      return std::nullopt;
    total += value * mult;
    if (total > 9.223372036854775807e18L) return std::nullopt;
    s.remove_prefix(u);
  }
  // Rounding removes the small errors that decimal fractions leave in the sum.
  auto ns = static_cast<std::int64_t>(std::llround(total));
  return Duration(neg ? -ns : ns);
}

std::optional<std::uint64_t> parseUint64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops quietly at the first character it cannot use, as in "12x", so the end has to
  // be checked too. A value over 64 bits shows up in ec.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::int32_t foldRune(std::int32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r - 'A' + 'a' : r;
  const auto* first = detail::kCaseFold;
  const auto* last = detail::kCaseFold + detail::kCaseFoldCount;
  // The binary search needs the table sorted by from. A code point without an entry folds to
  // itself.
  const auto* it = std::lower_bound(first, last, r, [](const detail::CaseFoldPair& p, std::int32_t v) { return p.from < v; });
  return it != last && it->from == r ? it->to : r;
}

// Expects a real code point, not decodeRune's -1. U+00E9 is written as C3 A9.
void appendRune(std::string& out, std::int32_t r) {
  auto u = static_cast<std::uint32_t>(r);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    if (r < 0)
      out += s[i];  // a byte that is not UTF-8 stands for itself
    else
      appendRune(out, foldRune(r));
    i += n;
  }
  return out;
}

std::optional<std::int64_t> parseByteRate(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double unit = 1;
  switch (s.back()) {
    case 'k':
    case 'K':
      unit = 1024.0;
      break;
    case 'm':
    case 'M':
      unit = 1024.0 * 1024;
      break;
    case 'g':
    case 'G':
      unit = 1024.0 * 1024 * 1024;
      break;
    default:
      break;
  }
  if (unit > 1) s.remove_suffix(1);
  // Digits with at most one point, nothing else (no sign, exponent or spaces).
  std::size_t digits = 0, points = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return std::nullopt;
  }
  // A lone "K" or "." has no digits and is refused here.
  if (digits == 0 || points > 1 || s.size() > 20) return std::nullopt;
  double v = std::strtod(std::string(s).c_str(), nullptr) * unit;
  // Zero is let through before the lower limit applies. Otherwise "500" is refused as under 1024,
  // "1.5M" gives 1572864, and the upper limit keeps the cast within int64.
  if (v == 0) return 0;
  if (v < 1024 || v > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto [x, n] = decodeRune(a, i);
    auto [y, m] = decodeRune(b, j);
    // A malformed byte equals only the same malformed byte, never a character.
    if (x < 0 || y < 0) {
      if (x >= 0 || y >= 0 || a[i] != b[j]) return false;
    } else if (x != y && foldRune(x) != foldRune(y)) {
      return false;
    }
    i += n;
    j += m;
  }
  // Both must be used up, so "ab" differs from "abc". Byte lengths are not compared beforehand,
  // because letters that fold alike can take different numbers of bytes.
  return i == a.size() && j == b.size();
}

bool isSpace(std::int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // decodeRune's -1 ends up here and is no space, so trimming stops at a malformed byte.
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool spaceAtEnds(std::string_view s) { return trimSpace(s).size() != s.size(); }

// The result is a view into the caller's text and must not outlive it.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = decodeRune(s, 0);
    if (!isSpace(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to find where the last character begins;
    // for E3 80 80 that is E3, and U+3000 is cut whole.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    auto [r, n] = decodeRune(s, start);
    // If the character found does not end exactly at the end of the text, the tail is malformed
    // and stays.
    if (start + n != s.size() || !isSpace(r)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string toLowerASCII(std::string_view s) {
  // Bytes of characters beyond ASCII are outside A to Z, so UTF-8 text stays intact.
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string toUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::vector<std::string> splitCommas(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    auto comma = s.find(',');
    // Without a comma the count is npos and substr takes all that is left, so the last item is
    // handled before the return. " a, ,b" gives "a" and "b".
    std::string_view item = trimSpace(s.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

}  // namespace tessaron
