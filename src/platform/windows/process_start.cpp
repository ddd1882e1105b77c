/*
 * Builds a child's environment block and starts the process with a fixed set of standard handles.
 * startProcess first gathers the usable handles into an attribute list, then calls
 * environmentBlock, and passes both to CreateProcessW. On success the process handle goes to the
 * caller; on failure the system's error comes back as text naming the program.
 */
#include "platform/windows/process_start.h"

#include <algorithm>

#include "platform/windows/wide.h"

namespace tessaron::platform {

std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  for (const auto& e : env) entries.push_back(wide(e));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    // The search starts at 1 because a name may itself begin with an equals sign: "=C:=C:\dir"
    // gives the name "=C:", not an empty one.
    auto name = [](const std::wstring& s) { return s.substr(0, s.find(L'=', 1)); };
    return _wcsicmp(name(a).c_str(), name(b).c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // The block ends with an empty string, so "A=1" is followed by two nulls, and an empty list must
  // still give two.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

Result<Started> startProcess(const std::wstring& program, std::wstring commandLine, const std::wstring& dir,
                             const std::vector<std::string>& env, StdHandles std) {
  // Only the three standard handles go to the child, however many of ours
  // are inheritable at the moment.
  HANDLE list[3] = {std.in, std.out, std.err};
  std::size_t count = 0;
  // A handle may appear only once in the list: with out and err the same, count ends at 2.
  for (HANDLE h : {std.in, std.out, std.err})
    if (h != nullptr && h != INVALID_HANDLE_VALUE && std::find(list, list + count, h) == list + count) list[count++] = h;
  SIZE_T size = 0;
  // This first call is expected to fail; it only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return failure(winError("start", narrow(program), GetLastError()));
  bool listed =
      count > 0 && UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std.in;
  si.StartupInfo.hStdOutput = std.out;
  si.StartupInfo.hStdError = std.err;
  if (listed) si.lpAttributeList = attrs;
  std::wstring block = environmentBlock(env);
  PROCESS_INFORMATION pi{};
  // With no standard handle to give, nothing is inherited at all.
  BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE,
                           CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), block.data(),
                           dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  // Read before the cleanup below, which could overwrite the last error.
  DWORD e = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return failure(winError("start", narrow(program), e));
  CloseHandle(pi.hThread);
  return Started{pi.hProcess, pi.dwProcessId};
}

}  // namespace tessaron::platform
