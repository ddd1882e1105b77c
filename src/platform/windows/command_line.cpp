/*
 * Builds the one string a new process is started with, quoting the program and each argument
 * separately and joining them with spaces.
 */
#include "platform/windows/command_line.h"

namespace tessaron::platform {

std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == arg.end()) {
      // Backslashes before the closing quote are doubled so they stay backslashes.
      out.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Backslashes escape only before a quote, so each is doubled and one more added: one
      // backslash and a quote become three backslashes and the quote.
      out.append(slashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      out.append(slashes, L'\\');
      out.push_back(*it);
    }
  }
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line = quoteArgument(program);
  for (const auto& a : args) {
    line.push_back(L' ');
    line += quoteArgument(a);
  }
  return line;
}

}  // namespace tessaron::platform
