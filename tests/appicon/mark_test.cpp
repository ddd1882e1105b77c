/*
 * Checks the drawing of the app icon at a requested size, from the choice of source picture down
 * to the weights of the area filter. MarkPNG checks the size, picks one of two embedded pictures
 * and gives the same bytes as renderPNG does for that picture. The filter works on colour
 * multiplied by alpha, so that transparent pixels add no colour of their own. Most tests encode a
 * small made-up picture, render it and decode the result to compare pixels.
 */
#include "appicon/mark.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "appicon/area_filter.h"
#include "appicon/mark_files.h"
#include "appicon/png_codec.h"

namespace tessaron::appicon {
namespace {

// Appends the four channel bytes once per pixel, row order being irrelevant for a single colour.
RGBA filled(int side, std::array<std::uint8_t, 4> colour) {
  RGBA p{side, side, {}};
  for (int i = 0; i < side * side; ++i) p.pixels.insert(p.pixels.end(), colour.begin(), colour.end());
  return p;
}

std::string png(const RGBA& p) { return encodeRGBA(p).value(); }

RGBA decoded(const Result<std::string>& bytes) {
  EXPECT_TRUE(bytes.has_value()) << bytes.error().text();
  return decodeRGBA(*bytes).value();
}

TEST(MarkPNG, SizesOutsideEightTo1024AreRefused) {
  // 7 and 1025 lie one step outside the range; 8 and 1024 below are its accepted ends.
  for (int size : {-1, 0, 7, 1025}) {
    auto got = MarkPNG(size);
    ASSERT_FALSE(got) << size;
    EXPECT_EQ(got.error().text(), "appicon: a mark between 8 and 1024 pixels");
  }
  for (int size : {8, 40, 80, 1024}) {
    RGBA p = decoded(MarkPNG(size));
    EXPECT_EQ(p.width, size);
    EXPECT_EQ(p.height, size);
  }
}

TEST(MarkPNG, ThirtyTwoPixelsAndBelowUseTheSmallMark) {
  const std::string full(*markFile("mark.png")), small(*markFile("mark-small.png"));
  // Comparing whole files works because both sides go through the same renderer and encoder.
  for (int size : {8, 16, 32}) EXPECT_EQ(MarkPNG(size).value(), renderPNG(small, size).value()) << size;
  for (int size : {33, 40, 80}) EXPECT_EQ(MarkPNG(size).value(), renderPNG(full, size).value()) << size;
  // Shows that the two pictures really differ at 32 pixels; otherwise the comparisons above would
  // pass whichever one was chosen.
  EXPECT_NE(MarkPNG(32).value(), renderPNG(full, 32).value());
}

TEST(MarkPNG, OneOpaqueColourStaysExactAtEverySize) {
  const std::string source = png(filled(37, {12, 200, 99, 255}));
  // Around the source side of 37, this covers shrinking (36), no change (37) and enlarging (38).
  // Weights that don't add up to the whole would shift the colour by a step.
  for (int size : {8, 13, 36, 37, 38, 100}) {
    RGBA p = decoded(renderPNG(source, size));
    for (std::size_t i = 0; i < p.pixels.size(); i += 4)
      ASSERT_EQ(std::memcmp(&p.pixels[i], "\x0c\xc8\x63\xff", 4), 0) << "size " << size << " pixel " << i / 4;
  }
}

TEST(MarkPNG, TransparentSourceGivesTransparentBlack) {
  // White with alpha 0: if the hidden colour survived, it would show as 255 in the output.
  const std::string source = png(filled(20, {255, 255, 255, 0}));
  for (int size : {8, 20, 64}) {
    RGBA p = decoded(renderPNG(source, size));
    for (std::uint8_t c : p.pixels) ASSERT_EQ(c, 0) << size;
  }
}

TEST(MarkPNG, SameSizeKeepsEachPixelButClearsTransparentColour) {
  RGBA source{16, 16, {}};
  for (int i = 0; i < 16 * 16; ++i) {
    // Every fifth pixel is fully transparent and the others take 37 * i modulo 256, so pixel 7
    // gets 259 - 256 = 3. At so low an alpha, multiplying and dividing back in 8 bits would lose
    // most of the colour, which is why exact equality below is a strict check.
    const std::uint8_t a = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 37 * i);
    source.pixels.insert(source.pixels.end(),
                         {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7), a});
  }
  RGBA p = decoded(renderPNG(png(source), 16));
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    // Goes by the source's alpha: a transparent pixel loses its colour, and any other must match
    // in all four bytes.
    if (source.pixels[i + 3] == 0) {
      EXPECT_EQ(std::memcmp(&p.pixels[i], "\0\0\0\0", 4), 0) << i / 4;
    } else {
      EXPECT_EQ(std::memcmp(&p.pixels[i], &source.pixels[i], 4), 0) << i / 4;
    }
  }
}

TEST(AreaFilter, SpansShareEachSourcePixelByOverlap) {
  // Three source pixels spread over two give 1.5 each. Measured in half pixels this stays whole:
  // output 0 covers 0 to 3, source 0 covers 0 to 2 and source 1 covers 2 to 4, hence the weights 2
  // and 1. The weights of one output pixel add up to the source side, 3.
  auto s = spans(3, 2);
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[0].size(), 2u);
  EXPECT_EQ(s[0][0].j, 0);
  EXPECT_EQ(s[0][0].w, 2);
  EXPECT_EQ(s[0][1].j, 1);
  EXPECT_EQ(s[0][1].w, 1);
  ASSERT_EQ(s[1].size(), 2u);
  EXPECT_EQ(s[1][0].j, 1);
  EXPECT_EQ(s[1][0].w, 1);
  EXPECT_EQ(s[1][1].j, 2);
  EXPECT_EQ(s[1][1].w, 2);
  // Doubling: each output pixel lies wholly within one source pixel.
  auto doubled = spans(2, 4);
  // On the same scale output i covers 2i to 2i + 2 and a source pixel is 4 wide, so outputs 0 and
  // 1 fall in source 0, and 2 and 3 in source 1.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(doubled[i].size(), 1u);
    EXPECT_EQ(doubled[i][0].j, i / 2);
    EXPECT_EQ(doubled[i][0].w, 2);
  }
}

TEST(AreaFilter, TransparentColourDoesNotBleed) {
  // Opaque red beside transparent blue, averaged to one pixel: half-covered red.
  RGBA source{2, 2, {255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 255, 0}};
  // Alpha averages to (255 + 0 + 255 + 0) / 4 = 127.5, rounded to 128. Red is divided by the
  // covered share again and returns to 255, and the hidden blue leaves no trace.
  RGBA p = shrink(premultiply(source), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(p.pixels.begin(), p.pixels.end()), (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

// Uses libpng directly to make pictures in formats other than the one the project's encoder
// writes.
std::string libpngWrite(int width, int height, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  // The macro counts bytes, so a 16-bit format gets two for each channel.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image), 128);
  png_alloc_size_t size = 0;
  // With no buffer libpng just reports the size needed; the second call then writes into a string
  // of that size.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  return out;
}

TEST(MarkPNG, SourceMustBeASquareEightBitRGBAPicture) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"RGB without alpha", libpngWrite(10, 10, PNG_FORMAT_RGB)},
      {"grey with alpha", libpngWrite(10, 10, PNG_FORMAT_GA)},
      {"16-bit RGBA", libpngWrite(10, 10, PNG_FORMAT_LINEAR_RGB_ALPHA)},
      {"not square", libpngWrite(10, 12, PNG_FORMAT_RGBA)},
  };
  for (const Case& c : cases) {
    auto got = renderPNG(c.bytes, 16);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text(), "appicon: the mark is not a square 8-bit RGBA picture") << c.what;
  }
  // Bytes that aren't a PNG fail in decoding, before the shape is looked at. The rest of the
  // message is left open, so the prefix alone is checked.
  auto garbage = renderPNG("not a picture", 16);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().text().rfind("png: ", 0), 0u) << garbage.error().text();
}

TEST(MarkPNG, EmbeddedMarksAre757PixelRGBA) {
  // Both pictures share one width, so switching to the small mark changes the drawing and not the
  // source resolution.
  for (const char* name : {"mark.png", "mark-small.png"}) {
    RGBA p = decodeRGBA(*markFile(name)).value();
    EXPECT_EQ(p.width, 757) << name;
  }
}

}  // namespace
}  // namespace tessaron::appicon
