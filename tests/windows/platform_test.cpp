// The Windows platform layer against the real system calls (under Wine in
// our runs): starting programs, locks, files, the run claim, the console's
// environment.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <csignal>

#include "common/scope.h"
#include "platform/files.h"
#include "platform/handover.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/run_claim.h"
#include "platform/system.h"
#include "platform/windows/command_line.h"
#include "platform/windows/process_start.h"
#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace tessaron::platform {
namespace {

using testing::TempDir;

TEST(CommandLine, WindowsSplitsItBackIntoTheSameArguments) {
  // These are the arguments that quoting gets wrong most easily: an empty one, spaces and tabs,
  // and backslashes before a quote. One that ends in a backslash and needs quotes must have that
  // backslash doubled, or it would escape the closing quote and swallow the next argument.
  std::vector<std::wstring> args = {L"plain",  L"two words", L"",          L"quote\"inside", L"ends with slash\\",
                                    L"a\\\\b", L"\\\"",      L"tab\there", L"caf\u00e9",     L"-flag=\"x y\"\\\\"};
  std::wstring line = commandLine(L"C:\\Program Files\\game.exe", args);
  int n = 0;
  LPWSTR* back = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(back, nullptr);
  // One more than the list, because the program itself comes back as argument 0; args[i] is
  // therefore back[i + 1].
  ASSERT_EQ(n, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(std::wstring(back[0]), L"C:\\Program Files\\game.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(back[i + 1]), args[i]) << i;
  LocalFree(back);
}

TEST(EnvironmentBlock, SortedByNameWithoutCaseAndEndedTwice) {
  auto block = environmentBlock({"b=2", "A=1", "c=3", "B_x=4"});
  // The length is given because the text holds zeros, and a plain literal would end at the first:
  // 4 + 4 + 6 + 4 characters for the entries with their zeros, and 1 for the last zero, make 19.
  // Sorted by plain character codes, B_x would come before b; without case, b is the shorter name
  // and comes first.
  EXPECT_EQ(block, std::wstring(L"A=1\0b=2\0B_x=4\0c=3\0\0", 19));
  // An empty environment still needs both zeros.
  EXPECT_EQ(environmentBlock({}), std::wstring(L"\0\0", 2));
}

std::string cmdExe() { return *getEnv("SystemRoot") + "\\System32\\cmd.exe"; }

TEST(Spawn, ExitCodesEnvironmentAndOutputs) {
  struct Case {
    std::string script;
    int code;
    int signal;
  };
  // -1073741510 is 0xC000013A, what a program ended by Ctrl+C ends with.
  for (const Case& c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"exit -1073741510", static_cast<int>(0xC000013A), SIGINT}}) {
    SpawnSpec s{cmdExe(), {"/c", c.script}, "", environment(), nullptr, nullptr, true};
    auto child = spawn(s);
    ASSERT_TRUE(child) << child.error().text();
    auto st = (*child)->wait();
    // The code stays as Windows gave it even when a signal is reported too: the third case answers
    // both 0xC000013A and SIGINT.
    EXPECT_EQ(st.code, c.code) << c.script;
    EXPECT_EQ(st.signal, c.signal) << c.script;
  }
  auto out = std::make_shared<StringWriter>();
  auto err = std::make_shared<StringWriter>();
  // This list is the child's whole environment, not an addition to ours. SystemRoot is passed on
  // because Windows programs often need it to start.
  std::vector<std::string> env = {"TESSARON_SEEN=from the launcher", "SystemRoot=" + *getEnv("SystemRoot")};
  // cmd expands the variable from its own environment, so the text in the output shows that the
  // list arrived. The second echo goes to the error stream, which shows that the two streams are
  // kept apart.
  SpawnSpec s{cmdExe(), {"/c", "echo %TESSARON_SEEN%& echo to-err 1>&2"}, "", env, out, err, true};
  auto child = spawn(s);
  ASSERT_TRUE(child) << child.error().text();
  // The writers are read only after wait returns, so all the output must have been copied into
  // them by then.
  EXPECT_EQ((*child)->wait().code, 0);
  EXPECT_NE(out->str().find("from the launcher"), std::string::npos) << out->str();
  EXPECT_NE(err->str().find("to-err"), std::string::npos) << err->str();
}

TEST(Spawn, AMissingProgramIsAnError) {
  TempDir d;
  auto child = spawn(SpawnSpec{d / "missing.exe", {}, "", environment(), nullptr, nullptr, true});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().text().find("missing.exe"), std::string::npos);
}

TEST(Processes, AliveWaitedAndOurOwn) {
  EXPECT_TRUE(processAlive(processID()));
  auto child = spawn(SpawnSpec{cmdExe(), {"/c", "exit 0"}, "", environment(), nullptr, nullptr, true});
  ASSERT_TRUE(child);
  int pid = (*child)->pid();
  // Waits by the process id alone, as for a process somebody else started, while the child object
  // still exists.
  EXPECT_TRUE(waitProcess(pid, std::chrono::seconds(20)));
  (*child)->wait();
  EXPECT_FALSE(processAlive(pid));
  // Process id 0 never counts as a running program.
  EXPECT_FALSE(processAlive(0));
}

// Both locks are opened by the same process and still shut each other out: the lock belongs to the
// open file, not to the process.
TEST(LockFile, TheFirstByteIsHeldPerOpenFile) {
  TempDir d;
  auto a = LockFile::open(d / "lock");
  auto b = LockFile::open(d / "lock");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->tryLock().value(), true);
  // A lock held elsewhere is an ordinary answer of false; value() would fail the test if it came
  // as an error.
  EXPECT_EQ(b->tryLock().value(), false);
  a->unlock();
  EXPECT_EQ(b->tryLock().value(), true);
  b->close();
  EXPECT_EQ(a->tryLock().value(), true) << "closing releases the lock";
}

TEST(Files, WholeWritesRenamesAndErrors) {
  TempDir d;
  std::string f = d / "state.json";
  ASSERT_TRUE(writeFileAtomic(f, "first"));
  ASSERT_TRUE(writeFileAtomic(f, "second\r\nline"));
  EXPECT_EQ(readFile(f).value(), "second\r\nline") << "bytes are kept as they are";
  // Two writes have gone to this name by now, and neither may leave its temporary file behind.
  EXPECT_FALSE(exists(f + ".tmp"));
  ASSERT_TRUE(writeFileAtomic(d / "other", "other"));
  ASSERT_TRUE(renameFile(d / "other", f)) << "a rename replaces the file at the name";
  EXPECT_EQ(readFile(f).value(), "other");

  auto missing = readFile(d / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrNotExist));
  ASSERT_TRUE(makeDirs(d / "a/b/c"));
  EXPECT_TRUE(isFolder(d / "a/b/c"));
  // f is a file, so no folder can be made beneath it.
  EXPECT_FALSE(makeDirs(f + "/under-a-file"));
  EXPECT_GT(freeSpace(d.path()).value(), 0u);
  ASSERT_TRUE(copyNewFile(f, d / "copy", 0444));
  EXPECT_EQ(fileMode(d / "copy").value() & 0200, 0u) << "without the write bit the copy is read-only";
  EXPECT_FALSE(copyNewFile(f, d / "copy", 0644)) << "the copy must not exist";
  // The folder "a" was made above, so this path leads back to the same file. The copy holds the
  // same bytes and is still another file: identity counts, not contents.
  EXPECT_TRUE(sameFile(f, d / "a/../state.json"));
  EXPECT_FALSE(sameFile(f, d / "copy"));
}

// Wine's ntdll exports this function and Windows' own does not.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(PrivateFile, MadeNewWithAnAccessListForTheUserAndTheSystemOnly) {
  TempDir d;
  std::string f = d / "account.json.tmp";
  auto fd = createPrivateFile(f);
  ASSERT_TRUE(fd) << fd.error().text();
  // createPrivateFile answers a C runtime descriptor, so it is closed with _close. The second
  // attempt then fails because the name is taken, not because the file is still open.
  _close(*fd);
  EXPECT_FALSE(createPrivateFile(f)) << "a file at the name is never reused";

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The list points into the descriptor, so only sd is freed, and not before the last entry has
  // been read.
  DWORD rc = GetNamedSecurityInfoW(wide(f).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS || dacl == nullptr) {
    if (sd != nullptr) LocalFree(sd);
    GTEST_SKIP() << "this system keeps no access list for the file (Wine on a file system without extended attributes)";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  // Wine keeps the entries but not the flag that stops inheritance.
  if (!underWine()) {
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing is inherited from the folder";
  }
  ASSERT_EQ(dacl->AceCount, 2u);
  // S-1-5-18 is the local system account, and any other id is counted as the user's. With two
  // entries in the list, one of each is the only split that passes.
  int system = 0, others = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // Points the entry into the list without copying it, so it isn't freed; the text of its id is
    // allocated anew each time and is.
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &sid));
    (std::wstring(sid) == L"S-1-5-18" ? system : others)++;
    LocalFree(sid);
  }
  EXPECT_EQ(system, 1);
  EXPECT_EQ(others, 1) << "the user";
  LocalFree(sd);
}

TEST(Paths, AbsoluteAndReal) {
  // The "." falls away, "x" and ".." cancel each other, and the backslash at the end is dropped.
  auto abs = absolutePath("C:\\games\\.\\x\\..\\morvale\\");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, "C:\\games\\morvale");
  EXPECT_FALSE(absolutePath(""));
  EXPECT_FALSE(executablePath().empty());
  EXPECT_TRUE(isRegularFile(executablePath()));
  EXPECT_EQ(platformName(), "windows-amd64");
}

TEST(RunClaim, OneHolderPerNameUntilReleased) {
  // The process id keeps two runs of these tests on one machine from claiming the same name.
  std::string name = "TessaronLauncherRun-test-" + std::to_string(processID());
  auto first = claimRun(name, "", [] { return true; });
  ASSERT_FALSE(first.heldByOther);
  ASSERT_TRUE(first.claim);
  // Refused although the same process asks: the claim goes with the object that holds it, and
  // resetting that object below gives the name free.
  auto second = claimRun(name, "", [] { return true; });
  EXPECT_TRUE(second.heldByOther);
  first.claim.reset();
  auto third = claimRun(name, "", [] { return true; });
  EXPECT_FALSE(third.heldByOther);
  EXPECT_FALSE(bringRunForward(name, "", std::chrono::milliseconds(200))) << "no progress window is open";
}

TEST(Environment, SetReadAndRemoved) {
  // Set through the system call and not the C runtime, so the read below has to see the system's
  // environment. The one UTF-16 character for é comes back as the two UTF-8 bytes C3 A9.
  SetEnvironmentVariableW(L"TESSARON_PLATFORM_TEST", L"caf\u00e9");
  EXPECT_EQ(getEnv("TESSARON_PLATFORM_TEST").value(), "caf\xc3\xa9");
  bool listed = false;
  for (const auto& e : environment()) listed |= e == "TESSARON_PLATFORM_TEST=caf\xc3\xa9";
  EXPECT_TRUE(listed);
  unsetEnv("TESSARON_PLATFORM_TEST");
  EXPECT_FALSE(getEnv("TESSARON_PLATFORM_TEST"));
}

}  // namespace
}  // namespace tessaron::platform
