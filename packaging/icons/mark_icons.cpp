// tessaron-mark-icons: the launcher's icons, drawn from its mark by the mark
// renderer, for the installers.
//
//   tessaron-mark-icons ico FILE      the Windows icon file, 16 to 256 pixels
//   tessaron-mark-icons hicolor DIR   DIR/NxN/apps/tessaron-launcher.png, 16 to 512 pixels
//   tessaron-mark-icons wizard FILE   the installer's welcome picture: the mark on the page's navy
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "appicon/mark.h"
#include "appicon/png_codec.h"
#include "packaging/icons/bmp_file.h"
#include "packaging/icons/ico_file.h"
#include "platform/files.h"

using namespace tessaron;

namespace {

// What Windows asks of a program's icon at 100 to 300 % scaling.
constexpr int kIcoSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
// The sizes of the freedesktop hicolor theme that desktops look for.
constexpr int kHicolorSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

int fail(const std::string& what) {
  std::fprintf(stderr, "tessaron-mark-icons: %s\n", what.c_str());
  return 1;
}

int writeIco(const std::string& file) {
  std::vector<appicon::RGBA> pictures;
  for (int size : kIcoSizes) {
    auto png = appicon::MarkPNG(size);
    if (!png) return fail(png.error().text());
    auto rgba = appicon::decodeRGBA(*png);
    if (!rgba) return fail(rgba.error().text());
    pictures.push_back(std::move(*rgba));
  }
  auto ico = packaging::icoFile(pictures);
  if (!ico) return fail(ico.error().text());
  if (auto st = platform::writeFileAtomic(file, *ico); !st) return fail(st.error().text());
  return 0;
}

int writeHicolor(const std::string& dir) {
  for (int size : kHicolorSizes) {
    auto png = appicon::MarkPNG(size);
    if (!png) return fail(png.error().text());
    std::string apps = fmt::format("{}/{}x{}/apps", dir, size, size);
    if (auto st = platform::makeDirs(apps); !st) return fail(st.error().text());
    if (auto st = platform::writeFileAtomic(apps + "/tessaron-launcher.png", *png); !st) return fail(st.error().text());
  }
  return 0;
}

// The installer's wizard pages show a 164 x 314 picture at their left.
int writeWizard(const std::string& file) {
  constexpr int kWidth = 164, kHeight = 314, kMark = 112, kTop = 56;
  constexpr std::uint8_t kNavy[3] = {0x0a, 0x12, 0x24};  // the page's base colour
  auto png = appicon::MarkPNG(kMark);
  if (!png) return fail(png.error().text());
  auto mark = appicon::decodeRGBA(*png);
  if (!mark) return fail(mark.error().text());
  appicon::RGBA picture{kWidth, kHeight, std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 4)};
  const int left = (kWidth - kMark) / 2;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* out = &picture.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      const bool inside = x >= left && x < left + kMark && y >= kTop && y < kTop + kMark;
      const std::uint8_t* in = inside ? &mark->pixels[(static_cast<std::size_t>(y - kTop) * kMark + (x - left)) * 4] : nullptr;
      const int a = in ? in[3] : 0;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(((in ? in[c] : 0) * a + kNavy[c] * (255 - a) + 127) / 255);
      out[3] = 255;
    }
  }
  if (auto st = platform::writeFileAtomic(file, packaging::bmpFile(picture)); !st) return fail(st.error().text());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "ico") return writeIco(args[1]);
  if (args.size() == 2 && args[0] == "hicolor") return writeHicolor(args[1]);
  if (args.size() == 2 && args[0] == "wizard") return writeWizard(args[1]);
  return fail("usage: tessaron-mark-icons ico FILE | hicolor DIR | wizard FILE");
}
