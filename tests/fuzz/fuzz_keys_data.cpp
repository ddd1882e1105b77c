/*
 * Builds the trusted key set once, from the fixed fuzzing seed.
 */
#include "fuzz/fuzz_keys.h"
#include "launcher/release/crypto.h"

const tessaron::launcher::Keys& fuzzKeys() {
  static const tessaron::launcher::Keys keys{{"alpha-1", *tessaron::launcher::ed25519PublicFromSeed(fuzzSeed())}};
  return keys;
}
