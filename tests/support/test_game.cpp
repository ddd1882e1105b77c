// A small game for the tests. In its working folder it reads behaviour.txt
// ("exit=N sleep_ms=N signal=INT|SEGV quiet=1 say_ms=N"); an argument
// "--until=PATH" makes it play on until that file exists (a minute at most,
// after its sleep), so a test ends each game when it wants. It appends what it saw
// to ran.txt (its arguments, then its MORVALE_LAUNCHER* and LANGUAGE environment), prints
// a greeting (unless quiet) and, say_ms after its sleep, a second line; it
// writes ended.txt as it ends, so a test can tell what happened after it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  int exitCode = 0, sleepMs = 0, sayMs = 0;
  bool quiet = false;
  std::string sig;
  std::ifstream in("behaviour.txt");
  std::string word;
  while (in >> word) {
    auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    std::string k = word.substr(0, eq), v = word.substr(eq + 1);
    if (k == "exit") exitCode = std::atoi(v.c_str());
    if (k == "sleep_ms") sleepMs = std::atoi(v.c_str());
    if (k == "signal") sig = v;
    if (k == "quiet") quiet = v == "1";
    if (k == "say_ms") sayMs = std::atoi(v.c_str());
  }
  std::ofstream ran("ran.txt", std::ios::app);
  ran << "args";
  for (int i = 1; i < argc; ++i) ran << ' ' << argv[i];
  ran << '\n';
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "MORVALE_LAUNCHER", 16) == 0 || std::strncmp(*e, "LANGUAGE=", 9) == 0) ran << *e << '\n';
  ran << "end\n";
  ran.close();
  if (!quiet) {
    std::printf("hello from the test game\n");
    std::fflush(stdout);
  }
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--until=", 8) == 0)
      for (int waited = 0; waited < 6000 && !std::ifstream(argv[i] + 8).good(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (sayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sayMs));
    std::printf("still playing\n");
    std::fflush(stdout);
  }
  std::ofstream("ended.txt") << "ended\n";
  if (sig == "INT") {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  if (sig == "SEGV") {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  return exitCode;
}
