#include "gui/windows/progress_paint.h"

#include <algorithm>

#include "gui/windows/wide_text.h"

namespace tessaron::gui {
namespace {

constexpr int kMargin = 24;
constexpr COLORREF kTrackColour = RGB(225, 225, 225);
constexpr COLORREF kFillColour = RGB(0, 103, 192);

HFONT makeFont(int points, int weight, int dpi) {
  return CreateFontW(fontHeight(points, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

void fill(HDC dc, RECT r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// Empty texts, and texts the system cannot take (a NUL inside), are not drawn.
void text(HDC dc, const std::string& s, RECT r, HFONT font, COLORREF colour, UINT format) {
  if (s.empty() || s.find('\0') != std::string::npos) return;
  std::wstring w = wide(s);
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, colour);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, format);
  // Puts the old font back, since GDI must not delete a font still selected into a DC.
  SelectObject(dc, old);
}

// Whether the text's first letter with a direction is one of a script written
// right to left (Hebrew, Arabic and their neighbours, U+0590 to U+08FF).
bool readsRightToLeft(const std::string& s) {
  for (wchar_t c : wide(s)) {
    if (c >= 0x0590 && c <= 0x08FF) return true;
    if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= 0x00C0 && c <= 0x024F)) return false;
  }
  return false;
}

}  // namespace

ProgressFonts::ProgressFonts(int dpi)
    : heading_(makeFont(13, FW_SEMIBOLD, dpi)), body_(makeFont(10, FW_NORMAL, dpi)), note_(makeFont(9, FW_NORMAL, dpi)) {}

ProgressFonts::~ProgressFonts() {
  for (HFONT f : {heading_, body_, note_}) {
    if (f != nullptr) DeleteObject(f);
  }
}

void paintProgress(HDC dc, SIZE size, const ProgressLine& line, const ProgressFonts& fonts, int dpi) {
  auto s = [dpi](int length) { return scaled(length, dpi); };
  const int left = s(kMargin), right = size.cx - s(kMargin);
  RECT all{0, 0, size.cx, size.cy};
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);

  // A language written right to left is drawn from the right, bar included.
  const bool rtl = readsRightToLeft(line.heading);
  const UINT dir = rtl ? DT_RIGHT | DT_RTLREADING : 0;
  const UINT kOneLine = DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | dir;
  const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
  text(dc, line.heading, RECT{left, s(20), right, s(50)}, fonts.heading(), ink, kOneLine);
  text(dc, line.detail, RECT{left, s(56), right, s(78)}, fonts.body(), ink, kOneLine);

  if (line.percent >= 0) {
    RECT track{left, s(88), right, s(94)};
    fill(dc, track, kTrackColour);
    int filled = (right - left) * std::min(line.percent, 100) / 100;
    if (filled > 0)
      fill(dc, rtl ? RECT{right - filled, track.top, right, track.bottom} : RECT{left, track.top, left + filled, track.bottom},
           kFillColour);
  }

  text(dc, line.note, RECT{left, s(108), right, size.cy - s(8)}, fonts.note(), GetSysColor(COLOR_GRAYTEXT),
       DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | dir);
}

void paintProgressBuffered(HDC dc, SIZE size, const ProgressLine& line, const ProgressFonts& fonts, int dpi) {
  HDC buffer = CreateCompatibleDC(dc);
  // Made from `dc`, not `buffer`: a new memory DC holds a monochrome bitmap, and the copy would
  // lose its colours.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, size.cx, size.cy);
  if (buffer == nullptr || bitmap == nullptr) {
    // Short of memory for the buffer: drawing straight on the window still shows the line.
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (buffer != nullptr) DeleteDC(buffer);
    paintProgress(dc, size, line, fonts, dpi);
    return;
  }
  HGDIOBJ old = SelectObject(buffer, bitmap);
  paintProgress(buffer, size, line, fonts, dpi);
  BitBlt(dc, 0, 0, size.cx, size.cy, buffer, 0, 0, SRCCOPY);
  // The bitmap must be out of the DC before it is deleted.
  SelectObject(buffer, old);
  DeleteObject(bitmap);
  DeleteDC(buffer);
}

}  // namespace tessaron::gui
