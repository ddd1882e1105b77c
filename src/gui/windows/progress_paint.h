// Drawing one progress line with GDI: heading, detail, bar and wrapped note.
#pragma once

#include <windows.h>

#include "gui/progress_line.h"

namespace tessaron::gui {

// The client area at 96 DPI; every length below grows by DPI / 96.
inline constexpr int kProgressWidth = 460;
inline constexpr int kProgressHeight = 168;

// A length at 96 DPI at `dpi`, rounded down.
constexpr int scaled(int length, int dpi) { return length * dpi / 96; }

// A font's character height in pixels for a size in points (negative: the
// height of the characters themselves, not of their cell).
constexpr int fontHeight(int points, int dpi) { return -((points * dpi + 36) / 72); }

// The three fonts of the window, made for one DPI.
class ProgressFonts {
 public:
  explicit ProgressFonts(int dpi);
  ~ProgressFonts();
  ProgressFonts(const ProgressFonts&) = delete;
  ProgressFonts& operator=(const ProgressFonts&) = delete;

  HFONT heading() const { return heading_; }
  HFONT body() const { return body_; }
  HFONT note() const { return note_; }

 private:
  HFONT heading_;
  HFONT body_;
  HFONT note_;
};

// Paints the whole client area (`size`) into `dc` at `dpi`, in the system's
// window colours.
void paintProgress(HDC dc, SIZE size, const ProgressLine& line, const ProgressFonts& fonts, int dpi);

// Paints into an off-screen bitmap and copies it to `dc` in one step, so the
// window never shows half a drawing.
void paintProgressBuffered(HDC dc, SIZE size, const ProgressLine& line, const ProgressFonts& fonts, int dpi);

}  // namespace tessaron::gui
