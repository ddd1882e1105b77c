/*
 * Produces PNG bytes of a picture at a requested size. Both entry points check the size before any
 * decoding, then scale a Square with shrink and encode the result. MarkPNG chooses between two
 * embedded pictures that stay decoded between calls, while renderPNG decodes the picture it is
 * given each time.
 */
#include "appicon/mark.h"

#include <mutex>
#include <optional>

#include "appicon/area_filter.h"
#include "appicon/mark_files.h"
#include "appicon/png_codec.h"

namespace tessaron::appicon {

namespace {

const Error ErrSize = Error::make("appicon: a mark between 8 and 1024 pixels");

Result<Square> decodeSquare(std::string_view png) {
  auto picture = decodeRGBA(png);
  if (!picture) return failure(picture.error());
  return premultiply(std::move(*picture));
}

// One embedded picture, decoded on first use and kept (with its error) for the
// life of the process.
struct Source {
  const char* name;
  std::once_flag once;
  std::optional<Result<Square>> decoded;

  const Result<Square>& get() {
    // Threads may ask at the same moment: one decodes while the others wait, and afterwards the
    // value no longer changes, so the returned reference can be read without a lock.
    std::call_once(once, [this] {
      auto bytes = markFile(name);
      decoded = bytes ? decodeSquare(*bytes) : Result<Square>(failure(Error::make(std::string("appicon: no ") + name)));
    });
    return *decoded;
  }
};

Source full{"mark.png", {}, {}};
Source small{"mark-small.png", {}, {}};

const Result<Square>& loadMark(int size) { return size > 32 ? full.get() : small.get(); }

bool sizeOK(int size) { return size >= 8 && size <= 1024; }

}  // namespace

Result<std::string> MarkPNG(int size) {
  if (!sizeOK(size)) return failure(ErrSize);
  const Result<Square>& source = loadMark(size);
  if (!source) return failure(source.error());
  return encodeRGBA(shrink(*source, size));
}

Result<std::string> renderPNG(std::string_view sourcePNG, int size) {
  if (!sizeOK(size)) return failure(ErrSize);
  auto source = decodeSquare(sourcePNG);
  if (!source) return failure(source.error());
  return encodeRGBA(shrink(*source, size));
}

}  // namespace tessaron::appicon
