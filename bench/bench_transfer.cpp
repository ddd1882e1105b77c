// Runs one stage of an install as the launcher does it, for the benchmark
// scripts, and prints its time and the process's peak resident memory.
//   bench_transfer download URL PART DEST SIZE SHA256
//   bench_transfer unpack ARCHIVE DEST FILES UNPACKED_SIZE EXEC
//   bench_transfer verify DIR
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/engine/launcher.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/download.h"
#include "launcher/transfer/install_record.h"
#include "launcher/transfer/unpack.h"

using namespace tessaron;
using namespace tessaron::launcher;

static void report(std::chrono::steady_clock::time_point start) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("seconds %.3f peak_rss_kib %ld\n", s, ru.ru_maxrss);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string what = argv[1];
  auto start = std::chrono::steady_clock::now();
  if (what == "download" && argc == 7) {
    Launcher l;
    Package p;
    p.Size = std::atoll(argv[5]);
    p.SHA256 = argv[6];
    auto r = l.download(Scope(), argv[2], argv[3], argv[4], p);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
  } else if (what == "unpack" && argc == 7) {
    Package p;
    p.Files = std::atoll(argv[4]);
    p.UnpackedSize = std::atoll(argv[5]);
    p.Exec = argv[6];
    auto r = unpack(argv[2], argv[3], p);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    if (auto w = WriteInstall(argv[3], *r); !w) return 1;
  } else if (what == "verify" && argc == 3) {
    auto problems = VerifyInstall(argv[2]);
    if (!problems.empty()) {
      std::fprintf(stderr, "%zu problems, first: %s\n", problems.size(), problems[0].c_str());
      return 1;
    }
  } else {
    return 2;
  }
  report(start);
  return 0;
}
