// Rewrites ROOT/state.json over and over with two records in turn, so that a
// test can kill it at any moment and check what a reader finds.
#include <cstdio>
#include <cstdlib>

#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"

using namespace tessaron::launcher;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Launcher l;
  l.Root = argv[1];
  State a, b;
  a.HighestSequence = 1;
  b.HighestSequence = 2;
  b.Current = Install{"r000002", "2.0", 2, std::string(64, 'b'), "bin/game", true, ""};
  b.Bad = {7, 8, 9};
  std::puts("ready");
  std::fflush(stdout);
  for (unsigned i = 0;; ++i)
    if (!l.saveState(i % 2 ? b : a)) return 1;
}
