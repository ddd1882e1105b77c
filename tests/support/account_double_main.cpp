// The account service double as a program, for the demo and the window tests.
//
//   tessaron-account-double [-account EMAIL:PASSWORD]... [-unconfirmed EMAIL:PASSWORD]...
//                           [-game ID:free|paid]... [-owns EMAIL:GAME]... [-checkout-base URL]
//                           [-files DIR [-paid-prefix /files/PATH/ -paid-game ID]] [-port-file FILE]
//
// It prints its address, then serves until it is stopped. POST /_double/pay
// pays every open checkout; GET /checkout/ID shows one's page with a Pay
// button, and POST /checkout/ID pays it.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/account_double.h"

namespace {

std::pair<std::string, std::string> split(const std::string& s) {
  auto colon = s.find(':');
  if (colon == std::string::npos) return {s, ""};
  return {s.substr(0, colon), s.substr(colon + 1)};
}

volatile std::sig_atomic_t stopping = 0;

}  // namespace

int main(int argc, char** argv) {
  tessaron::testing::AccountDouble hub;
  std::string portFile, filesDir, paidPrefix, paidGame;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "-account" || flag == "-unconfirmed") {
      auto [email, password] = split(value);
      hub.addAccount(email, password, flag == "-account");
    } else if (flag == "-game") {
      auto [id, access] = split(value);
      hub.addGame(id, access);
    } else if (flag == "-owns") {
      auto [email, game] = split(value);
      hub.own(email, game);
    } else if (flag == "-checkout-base") {
      hub.checkoutBase(value);
    } else if (flag == "-files") {
      filesDir = value;
    } else if (flag == "-paid-prefix") {
      paidPrefix = value;
    } else if (flag == "-paid-game") {
      paidGame = value;
    } else if (flag == "-port-file") {
      portFile = value;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (!filesDir.empty()) hub.serveFiles(filesDir, paidPrefix, paidGame);
  std::printf("%s\n", hub.url().c_str());
  std::fflush(stdout);
  if (!portFile.empty()) std::ofstream(portFile) << hub.port() << "\n";
  std::signal(SIGINT, [](int) { stopping = 1; });
  std::signal(SIGTERM, [](int) { stopping = 1; });
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
