// The demo's game: greets the player with what the launcher told it, then
// "plays" for a few seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("  [game] Hello! This is version %s (release %s) of the game.\n",
              std::getenv("MORVALE_LAUNCHER_VERSION") ? std::getenv("MORVALE_LAUNCHER_VERSION") : "?",
              std::getenv("MORVALE_LAUNCHER_SEQUENCE") ? std::getenv("MORVALE_LAUNCHER_SEQUENCE") : "?");
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "MORVALE_LAUNCHER", 16) != 0) continue;
    // The sign-in code is a credential: show that it came, not what it is.
    if (std::strncmp(*e, "MORVALE_LAUNCHER_CODE=", 22) == 0)
      std::printf("  [game]   MORVALE_LAUNCHER_CODE=%.4s... (a one-time sign-in code, %zu characters)\n", *e + 22, std::strlen(*e) - 22);
    else
      std::printf("  [game]   %s\n", *e);
  }
  for (int i = 1; i < argc; ++i) std::printf("  [game]   argument: %s\n", argv[i]);
  int seconds = argc > 1 ? 0 : 3;
  if (const char* s = std::getenv("DEMO_GAME_SECONDS")) seconds = std::atoi(s);
  for (int i = 0; i < seconds; ++i) {
    std::printf("  [game] playing... %d\n", i + 1);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::printf("  [game] Goodbye.\n");
  return 0;
}
