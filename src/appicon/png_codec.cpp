/*
 * Reads and writes PNG pictures in memory through libpng. Reading uses the simplified png_image
 * calls, which report failure by their return value; writing uses the lower-level calls, whose
 * errors go through writeError and jump back into writeRows. encodeRGBA owns the libpng
 * structures, the row pointers and the output string, and it frees the structures once writeRows
 * returns, whether that succeeded or not.
 */
#include "appicon/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace tessaron::appicon {

namespace {

const Error ErrNotRGBA = Error::make("appicon: the mark is not a square 8-bit RGBA picture");

// libpng reports errors by longjmp; the message is kept here on the way out.
struct WriteState {
  std::string* out;
  char message[256];
};

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

void writeError(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  // The message is copied before the jump, cut to 255 characters if longer, because encodeRGBA
  // reads it after the libpng structures are gone.
  std::snprintf(state->message, sizeof state->message, "%s", message);
  // libpng doesn't allow an error handler to return, so control goes to the setjmp in writeRows.
  png_longjmp(png, 1);
}

void writeWarning(png_structp, png_const_charp) {}

}  // namespace

Result<RGBA> decodeRGBA(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return failure(Error::make(std::string("png: ") + image.message));
  // The file's own format: colour with alpha, 8 bits, no palette.
  if (image.format != PNG_FORMAT_RGBA || image.width != image.height) {
    // The read has begun and won't be finished, so its state must be freed here.
    png_image_free(&image);
    return failure(ErrNotRGBA);
  }
  RGBA out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, the layout RGBA holds.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    return failure(Error::make(std::string("png: ") + image.message));
  return out;
}

namespace {

// Only C values live across the setjmp: libpng's errors jump back here.
bool writeRows(png_structp png, png_infop info, WriteState* state, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  // setjmp gives 0 when first called and nonzero after an error, so a failure in any libpng call
  // below comes out as false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, state, writeBytes, flushNothing);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

Result<std::string> encodeRGBA(const RGBA& picture) {
  std::string out;
  WriteState state{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, writeError, writeWarning);
  if (!png) return failure(Error::make("png: cannot make a writer"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return failure(Error::make("png: cannot make a writer"));
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
  // Row y starts at byte y * width * 4; libpng takes non-const row pointers but only reads from
  // them when writing.
  for (int y = 0; y < picture.height; ++y)
    rows[y] = const_cast<png_bytep>(picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4);
  const bool ok =
      writeRows(png, info, &state, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) return failure(Error::make(std::string("png: ") + state.message));
  return out;
}

}  // namespace tessaron::appicon
