// openEnvelope on arbitrary bytes, against one trusted key.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_keys.h"
#include "launcher/errors/errors.h"
#include "launcher/release/envelope.h"

using namespace tessaron::launcher;

// Opens the same bytes as a release and as a catalogue, each with its own domain, size limit and
// errors. Results are ignored: the target looks for crashes, not for a particular answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)openEnvelope(in, fuzzKeys(), kReleaseDomain, kReleaseLimit, {ErrMalformed, ErrUnknownKey, ErrBadSignature});
  (void)openEnvelope(in, fuzzKeys(), kCatalogueDomain, kCatalogueLimit, {ErrCatalogueMalformed, ErrCatalogueKey, ErrCatalogueSignature});
  return 0;
}
