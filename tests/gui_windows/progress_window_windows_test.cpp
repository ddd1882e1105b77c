// The Windows progress window and message box, driven through the graphical
// table as the program drives them, on a real (Wine or Windows) desktop.
// A plain program: it prints each failed check and ends with 1 when any failed.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_api.h"
#include "gui/windows/progress_paint.h"

namespace {

// Runs a list of test functions against a real progress window and message box and counts the
// checks that fail. The window tests open a window through the function table, find it on the
// desktop by its class name, drive it with window messages, and compare its picture with one
// painted directly by paintProgress. The lookup takes the first window of the class, so a test has
// to close its own before the next one starts. The window handles its messages on its own thread,
// so results that come from there are polled for. main compares this count before and after a test
// to print ok or FAIL.
int failures = 0;

// The do/while makes the macro one statement, so it can stand after an unbraced if. A failed check
// doesn't end the test, so a test that can't go on without a window has to return by itself. The
// counter is a plain int: use the macro on the main thread only, not in the stop function or in a
// helper thread.
#define CHECK(cond)                                                           \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)
#define CHECK_MSG(cond, what)                                                            \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: failed: %s (%s)\n", __FILE__, __LINE__, #cond, what); \
      ++failures;                                                                        \
    }                                                                                    \
  } while (0)

using tessaron::gui::fontHeight;
using tessaron::gui::kProgressHeight;
using tessaron::gui::kProgressWidth;
using tessaron::gui::ProgressFonts;
using tessaron::gui::ProgressLine;

constexpr const wchar_t* kClass = L"TessaronLauncherProgress";
// Sizes at 96 DPI. The 690 × 252 expected below at 144 DPI is 1.5 times 460 × 168, which makes the
// track 460 - 48 = 412 pixels wide.
constexpr int W = kProgressWidth, H = kProgressHeight, kMargin = 24, kTrack = W - 2 * kMargin;
constexpr COLORREF kFill = RGB(0, 103, 192), kTrackGrey = RGB(225, 225, 225);

const TessaronGuiApi* gui = tessaron_gui_api();

// Polls about every 20 ms, up to 250 times for the default 5000, and once more after the last
// sleep so that a change during that sleep still counts. Time spent inside `done` isn't counted.
// It pumps no messages, so what it waits for has to be brought about by another thread.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// A picture of a client area, 32 bits a pixel, top row first.
struct Picture {
  // Pixels lie row by row without gaps, width * height of them.
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  // Doesn't check its arguments: an x at or past the width reads from the next row, and a y at or
  // past the height reads outside the vector.
  COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  // Anything but `bg` inside [x0, x1) × [y0, y1).
  bool inkIn(int x0, int y0, int x1, int y1, COLORREF bg) const {
    // Compares exact colours, so even a faintly blended edge of a letter counts as ink. An empty
    // range has none.
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (at(x, y) != bg) return true;
      }
    }
    return false;
  }
  // Equal means the same size and every pixel the same, so both pictures have to be made at the
  // same DPI and with the same fonts.
  bool operator==(const Picture&) const = default;
};

// Draws with `draw` into a memory bitmap of the given size and reads it back.
Picture drawn(int width, int height, const std::function<void(HDC)>& draw) {
  Picture p{width, height, {}};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Gives direct access to the pixels through `bits`, which belong to the bitmap and are gone once
  // it is deleted. They are copied into the picture before that.
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  draw(dc);
  // GDI may hold drawing calls back in a batch. They have to be finished before the memory is read
  // directly.
  GdiFlush();
  const auto* raw = static_cast<const DWORD*>(bits);
  for (int i = 0; i < width * height; ++i) {
    DWORD v = raw[i];  // 0x00RRGGBB
    // The bitmap keeps blue in the low byte while a COLORREF keeps red there, so the bytes are
    // rearranged. 0x000067C0 becomes RGB(0, 103, 192), which is kFill. The unused top byte is
    // dropped, as it would upset the comparisons.
    p.pixels.push_back(RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff));
  }
  // A bitmap can't be deleted while it is selected into a device context, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return p;
}

SIZE clientSize(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
  return SIZE{r.right, r.bottom};
}

// What the window shows now, asked of the window itself.
Picture windowPicture(HWND hwnd) {
  SIZE s = clientSize(hwnd);
  // SendMessageW returns only after the window has handled the message, so the drawing is complete
  // when the pixels are read. The window draws into the given context, so it doesn't matter
  // whether something covers it on the screen.
  return drawn(s.cx, s.cy, [&](HDC dc) { SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT); });
}

// What `line` looks like at 96 DPI.
Picture linePicture(const ProgressLine& line) {
  // Uses the program's own painting code, so a match with windowPicture shows which line the
  // window holds, not that the line is drawn well. The pixel checks in
  // eachLineIsDrawnInsideItsMargins cover that.
  ProgressFonts fonts(96);
  return drawn(W, H, [&](HDC dc) { tessaron::gui::paintProgress(dc, SIZE{W, H}, line, fonts, 96); });
}

HWND progressWindow() { return FindWindowW(kClass, nullptr); }

// The stop question: a dialog owned by the progress window.
HWND ownedDialog(HWND owner) {
  // #32770 is the system's class for dialogs, message boxes included, so other programs may have
  // some open too. The loop walks through them all and takes the one with the right owner, once it
  // is visible.
  for (HWND w = FindWindowW(L"#32770", nullptr); w != nullptr; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
    if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

HWND waitForDialog(HWND owner, int ms = 5000) {
  HWND found = nullptr;
  // Keeps the handle from the last poll, so the result is null when the time runs out.
  waitFor([&] { return (found = ownedDialog(owner)) != nullptr; }, ms);
  return found;
}

std::wstring allText(HWND dialog) {
  std::wstring text;
  // The callback has to be a plain function pointer, so its lambda captures nothing and gets the
  // string through the LPARAM. Returning TRUE keeps the enumeration going. The texts are joined
  // with line ends, and one longer than 511 characters is cut.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t buffer[512];
        GetWindowTextW(child, buffer, 512);
        reinterpret_cast<std::wstring*>(out)->append(buffer).append(L"\n");
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

std::wstring title(HWND hwnd) {
  wchar_t buffer[256] = L"";
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

// Posts the command that a click on the button would send, with the button's id in the low word
// and BN_CLICKED in the high one. It returns at once, so callers wait for the effect.
void answer(HWND dialog, int button) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

// Passed to the window as the context of onStop, so it has to outlive the window. The counters are
// atomic because they are written on the window's thread and read on the test's.
struct Stops {
  std::atomic<int> count{0};
  std::atomic<DWORD> thread{0};
  void* closeFromStop = nullptr;  // a handle the stop function closes, when set
};

void onStop(void* context) {
  auto* s = static_cast<Stops*>(context);
  // Stored before the count goes up, so a test that has seen the count reach 1 can rely on the
  // thread id. The close comes last for the same reason: once the window is gone, the count is
  // already right.
  s->thread = GetCurrentThreadId();
  ++s->count;
  if (s->closeFromStop != nullptr) gui->progressClose(s->closeFromStop);
}

// Keeps only the pointers, so the strings have to live as long as the line is used. A percent of
// -1 means no bar.
TessaronProgressLine cLine(const char* heading, const char* detail, int percent, const char* note) {
  return TessaronProgressLine{heading, detail, percent, note, 0};
}

void* openWindow(Stops& stops, const char* heading = "Getting Morvale ready") {
  TessaronProgressLine first = cLine(heading, "Checking for updates…", -1, "");
  char why[256] = "";
  void* handle = gui->progressOpen(&first, onStop, &stops, why, sizeof why);
  // Counts the failure and prints the reason given by progressOpen, so callers just return on
  // null.
  CHECK_MSG(handle != nullptr, why);
  return handle;
}

void theWindowIsFoundByItsClassAndPlacedInTheMiddle() {
  Stops stops;
  void* handle = openWindow(stops);
  if (handle == nullptr) return;
  HWND hwnd = progressWindow();
  CHECK(hwnd != nullptr);
  CHECK(title(hwnd) == L"Tessaron Launcher");
  CHECK(IsWindowVisible(hwnd));
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // WS_CAPTION is made of two style bits, and one of them alone isn't a caption, so the whole mask
  // is compared. The styles below are single bits.
  CHECK((style & WS_CAPTION) == WS_CAPTION);
  CHECK((style & WS_SYSMENU) != 0);
  CHECK((style & WS_MINIMIZEBOX) != 0);
  CHECK((style & WS_MAXIMIZEBOX) == 0);
  CHECK((style & WS_THICKFRAME) == 0);
  SIZE client = clientSize(hwnd);
  CHECK(client.cx == W && client.cy == H);

  RECT work, r;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(hwnd, &r);
  // The gap on one side minus the gap on the other, 0 when centred. Gaps of 279 and 280 give -1,
  // and moving the window by one pixel changes the result by 2, so the check allows about a pixel
  // of rounding.
  int dx = (r.left - work.left) - (work.right - r.right), dy = (r.top - work.top) - (work.bottom - r.bottom);
  CHECK_MSG(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2, "centred in the work area");

  CHECK(gui->progressPresent(handle) == 1);
  ShowWindow(hwnd, SW_MINIMIZE);
  // Without this wait, progressPresent could run before the window is minimised, and the check on
  // restoring it would prove nothing.
  CHECK(waitFor([&] { return IsIconic(hwnd) != FALSE; }));
  CHECK(gui->progressPresent(handle) == 1);
  CHECK_MSG(waitFor([&] { return IsIconic(hwnd) == FALSE; }), "present restores a minimised window");

  gui->progressClose(handle);
  // Checked without waiting: the window has to be destroyed by the time progressClose returns.
  // Closing it this way isn't a stop, so the stop count stays 0.
  CHECK_MSG(progressWindow() == nullptr, "gone once progressClose returns");
  CHECK(!IsWindow(hwnd));
  CHECK(stops.count == 0);
}

void eachLineIsDrawnInsideItsMargins() {
  // Long enough to need a second line, which the checks below look for, yet it has to end above
  // the bottom margin.
  const std::string longNote =
      "Morvale is large. This first download takes a while on a slow connection, and what has arrived is kept if you stop, so the next "
      "start carries on from there instead of starting over. Nothing else on this computer changes while the launcher works.";
  const std::string longText =
      "A heading far longer than the window is wide, which has to end with an ellipsis before the right margin of the window";
  struct Case {
    const char* name;
    std::string heading, detail;
    int percent;
    std::string note;
    int filled;  // pixels of the bar filled; -1: no bar
  };
  // The fill is rounded down: 412 * 42 / 100 is 173 pixels. A percent above 100 fills the track
  // and no more. The order matters too: the long note comes after a full bar, so a bar left over
  // from the earlier line would be noticed.
  const Case cases[] = {
      {"no bar", "Getting Morvale ready", "Checking for updates…", -1, "", -1},
      {"empty track", "Installing Morvale 1.4", "0.0 MB of 1.2 GB downloaded (0%)", 0, "", 0},
      {"42 percent", "Installing Morvale 1.4", "516 MB of 1.2 GB downloaded (42%)", 42, "", kTrack * 42 / 100},
      {"more than full", "Installing Morvale 1.4", "Almost done.", 150, "", kTrack},
      {"long note", "Getting Morvale ready", "", -1, longNote, -1},
      {"long heading and detail", longText, longText, -1, "", -1},
      {"no text at all", "", "", -1, "", -1},
  };
  Stops stops;
  void* handle = openWindow(stops);
  if (handle == nullptr) return;
  HWND hwnd = progressWindow();
  for (const Case& c : cases) {
    TessaronProgressLine line = cLine(c.heading.c_str(), c.detail.c_str(), c.percent, c.note.c_str());
    gui->progressShow(handle, &line);
    // Taken without a wait, so the new line has to be in place by the time the window handles the
    // print message.
    Picture img = windowPicture(hwnd);
    CHECK_MSG(img == linePicture(ProgressLine{c.heading, c.detail, c.percent, c.note}), c.name);
    COLORREF bg = GetSysColor(COLOR_WINDOW);
    CHECK_MSG(img.at(2, 2) == bg, c.name);
    // Comparing with `!empty()` tests both ways: a given heading leaves ink in its band, and an
    // empty one leaves none. The detail below is checked alike.
    CHECK_MSG(img.inkIn(kMargin, 20, W - kMargin, 50, bg) == !c.heading.empty(), c.name);
    CHECK_MSG(img.inkIn(kMargin, 56, W - kMargin, 78, bg) == !c.detail.empty(), c.name);
    CHECK_MSG(!img.inkIn(0, 0, kMargin, H, bg) && !img.inkIn(W - kMargin, 0, W, H, bg), c.name);  // the side margins stay clear
    if (c.filled < 0) {
      CHECK_MSG(!img.inkIn(0, 80, W, 108, bg), c.name);
    } else {
      // Looks at both sides of the edge of the fill. At 42 percent, pixel 24 + 172 = 196 is the
      // last filled one and 197 is grey. An empty bar has no filled pixel to look at, and a full
      // one has no grey, as the next pixel is already in the margin.
      if (c.filled > 0) CHECK_MSG(img.at(kMargin + c.filled - 1, 91) == kFill, c.name);
      if (c.filled < kTrack) CHECK_MSG(img.at(kMargin + c.filled, 91) == kTrackGrey, c.name);
      CHECK_MSG(img.at(kMargin, 88) != bg && img.at(kMargin, 93) != bg, c.name);
      CHECK_MSG(img.at(kMargin, 87) == bg && img.at(kMargin, 94) == bg, c.name);  // the bar is 88 to 94
    }
    bool note = !c.note.empty();
    CHECK_MSG(img.inkIn(kMargin, 108, W - kMargin, 122, bg) == note, c.name);
    CHECK_MSG(img.inkIn(kMargin, 124, W - kMargin, 138, bg) == note, c.name);  // wrapped onto a second line
    CHECK_MSG(!img.inkIn(0, H - 8, W, H, bg), c.name);                         // nothing in the bottom margin
  }
  gui->progressClose(handle);
}

void fontsFollowTheDpi() {
  struct Case {
    int points, dpi, height;
  };
  // A height is points * dpi / 72 without its fraction, and negative, which in GDI asks for the
  // height of the characters rather than of the cell. 13 points at 96 DPI is 17.33 and gives -17;
  // at 144 DPI it is 26.
  for (Case c : {Case{13, 96, -17}, Case{10, 96, -13}, Case{9, 96, -12}, Case{13, 144, -26}, Case{10, 144, -20}, Case{9, 120, -15}}) {
    CHECK(fontHeight(c.points, c.dpi) == c.height);
  }
}

void aNewDpiResizesTheWindowAndItsDrawing() {
  Stops stops;
  void* handle = openWindow(stops);
  if (handle == nullptr) return;
  HWND hwnd = progressWindow();
  TessaronProgressLine line = cLine("Installing Morvale 1.4", "Almost done.", 100, "");
  gui->progressShow(handle, &line);
  RECT suggested{40, 30, 40 + 700, 30 + 300};
  // Sent, not posted, so the window has moved and resized before it is measured. The two halves of
  // the WPARAM are the horizontal and vertical DPI, here 144, or 1.5 times 96.
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT r;
  GetWindowRect(hwnd, &r);
  CHECK_MSG(r.left == 40 && r.top == 30, "goes to the suggested corner");
  Picture img = windowPicture(hwnd);
  SIZE client = clientSize(hwnd);
  // The frame is sized for 144 DPI; where the system draws it at another DPI
  // (Wine does) the client area differs from 690 × 252 by the frame's difference.
  CHECK_MSG(client.cx >= 690 - 8 && client.cx <= 690 + 8 && client.cy >= 252 - 16 && client.cy <= 252 + 16, "scaled by 1.5");
  COLORREF bg = GetSysColor(COLOR_WINDOW);
  // The bar is full, so both of its ends have the fill colour. The right end is counted back from
  // the real client width, since that may differ from 690.
  CHECK(img.at(36, 135) == kFill && img.at(client.cx - 37, 135) == kFill);  // the bar at 132 to 141, from 36 to W - 36
  // The pixels just left of, above and below the bar.
  CHECK(img.at(35, 135) == bg && img.at(36, 131) == bg && img.at(36, 141) == bg);
  gui->progressClose(handle);
}

void closingAsksAndNoKeepsTheWindow() {
  Stops stops;
  void* handle = openWindow(stops);
  if (handle == nullptr) return;
  HWND hwnd = progressWindow();
  // Posted, so this thread stays free to answer the question even if the window doesn't finish
  // handling the close until then.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  HWND question = waitForDialog(hwnd);
  CHECK_MSG(question != nullptr, "the stop question appears");
  // Closes the window even though the test gives up, or the next test's lookup by class could find
  // this one.
  if (question == nullptr) return gui->progressClose(handle);
  CHECK(title(question) == L"Tessaron Launcher");
  std::wstring text = allText(question);
  CHECK(text.find(L"Stop and close Tessaron Launcher?") != std::wstring::npos);
  CHECK(text.find(L"Morvale won't start this time. What has downloaded so far is kept, and the next start carries on from there.") !=
        std::wstring::npos);
  CHECK(GetDlgItem(question, IDYES) != nullptr && GetDlgItem(question, IDNO) != nullptr);
  // The default button: the one drawn as default and holding the focus.
  HWND no = GetDlgItem(question, IDNO);
  // The kind of a button is a number in the low style bits, not a flag, so it is masked out and
  // compared whole.
  CHECK_MSG((GetWindowLongW(no, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON, "No is the default button");
  CHECK_MSG((GetWindowLongW(GetDlgItem(question, IDYES), GWL_STYLE) & BS_TYPEMASK) == BS_PUSHBUTTON, "Yes is not");

  answer(question, IDNO);
  CHECK(waitFor([&] { return ownedDialog(hwnd) == nullptr; }));
  // Nothing signals that a window stays, so this gives a wrong close or a late stop some time to
  // show itself.
  Sleep(200);
  CHECK_MSG(IsWindow(hwnd) && IsWindowVisible(hwnd), "No leaves the window");
  CHECK(stops.count == 0);
  TessaronProgressLine line = cLine("Installing Morvale 1.4", "516 MB of 1.2 GB downloaded (42%)", 42, "");
  gui->progressShow(handle, &line);
  // The answer No must not leave the window stuck in a stopping state: it still takes new lines.
  CHECK_MSG(windowPicture(hwnd) == linePicture(ProgressLine{line.heading, line.detail, 42, ""}), "lines still show after No");
  gui->progressClose(handle);
}

void yesStopsOnceAndShowsStopping() {
  Stops stops;
  void* handle = openWindow(stops);
  if (handle == nullptr) return;
  HWND hwnd = progressWindow();
  DWORD windowThread = GetWindowThreadProcessId(hwnd, nullptr);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  HWND question = waitForDialog(hwnd);
  CHECK_MSG(question != nullptr, "the stop question appears");
  if (question == nullptr) return gui->progressClose(handle);
  answer(question, IDYES);
  CHECK_MSG(waitFor([&] { return stops.count == 1; }), "Yes calls the stop function");
  CHECK_MSG(stops.thread == windowThread, "on the window's thread");
  const Picture stopping = linePicture(ProgressLine{"Stopping…", "", -1, ""});
  // Polled, because the count and the new text needn't change at the same moment.
  CHECK(waitFor([&] { return windowPicture(hwnd) == stopping; }));

  TessaronProgressLine later = cLine("Installing Morvale 1.4", "600 MB of 1.2 GB downloaded (50%)", 50, "a note");
  // After Yes the window still accepts lines but goes on showing Stopping…, so a run that is
  // winding down can keep reporting.
  gui->progressShow(handle, &later);
  Sleep(100);
  CHECK_MSG(windowPicture(hwnd) == stopping, "later lines keep showing Stopping…");

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  // Leaves time for a second question to appear, if there were one. The window itself stays until
  // progressClose, as the stop function here only counts.
  Sleep(700);
  CHECK_MSG(ownedDialog(hwnd) == nullptr, "a second close asks nothing");
  CHECK(stops.count == 1);
  CHECK(IsWindow(hwnd));

  gui->progressClose(handle);
  CHECK(progressWindow() == nullptr);
  CHECK(stops.count == 1);
}

// The run ends while the player still looks at the question: the window goes,
// the question with it, and nothing is stopped.
void closingWhileTheQuestionIsUp() {
  Stops stops;
  void* handle = openWindow(stops);
  if (handle == nullptr) return;
  HWND hwnd = progressWindow();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  HWND question = waitForDialog(hwnd);
  CHECK_MSG(question != nullptr, "the stop question appears");
  // Runs whether or not the question came up, so no early return is needed here.
  gui->progressClose(handle);
  CHECK(progressWindow() == nullptr);
  CHECK(question == nullptr || !IsWindow(question));
  CHECK(stops.count == 0);
}

// The stop function may close the window itself, on the window's own thread.
void theStopFunctionMayCloseTheWindow() {
  Stops stops;
  void* handle = openWindow(stops);
  if (handle == nullptr) return;
  // Set before the close is posted, so the stop function finds the handle when it runs on the
  // window's thread.
  stops.closeFromStop = handle;
  HWND hwnd = progressWindow();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  HWND question = waitForDialog(hwnd);
  CHECK_MSG(question != nullptr, "the stop question appears");
  if (question == nullptr) return gui->progressClose(handle);
  answer(question, IDYES);
  // The stop function has closed the handle here, so the test must not close it again. Only the
  // path above, where Yes was never answered, does so itself.
  CHECK(waitFor([&] { return progressWindow() == nullptr; }));
  CHECK(stops.count == 1);
}

void windowsOneAfterAnother() {
  for (int i = 0; i < 3; ++i) {
    Stops stops;
    void* handle = openWindow(stops);  // the class is already registered from the second on
    if (handle == nullptr) return;
    CHECK(progressWindow() != nullptr);
    gui->progressClose(handle);
    CHECK(progressWindow() == nullptr);
  }
}

void theMessageBoxWarnsWithoutOwner() {
  std::atomic<bool> returned{false};
  // messageBox doesn't return until the player answers, so it runs on a thread of its own while
  // this one finds the box and presses OK.
  std::thread shower([&] {
    gui->messageBox("Tessaron Launcher",
                    "Tessaron Launcher stopped with an error. Its log is C:\\Users\\player\\launcher.log – 100% kept.");
    returned = true;
  });
  HWND box = nullptr;
  waitFor([&] {
    box = FindWindowW(L"#32770", L"Tessaron Launcher");
    return box != nullptr && IsWindowVisible(box);
  });
  CHECK_MSG(box != nullptr, "the message box appears");
  if (box != nullptr) {
    CHECK(GetWindow(box, GW_OWNER) == nullptr);
    CHECK(GetDlgItem(box, IDOK) != nullptr);
    CHECK(GetDlgItem(box, IDYES) == nullptr && GetDlgItem(box, IDCANCEL) == nullptr);
    // The path, the dash and the percent sign have to arrive unchanged, so the text may not be
    // read as a format string.
    CHECK(allText(box).find(L"C:\\Users\\player\\launcher.log – 100% kept.") != std::wstring::npos);
    Sleep(200);
    CHECK_MSG(!returned, "waits for the player");
    answer(box, IDOK);
  }
  CHECK(waitFor([&] { return returned.load(); }));
  // The thread uses `returned`, a local of this function, so it has to end before the function
  // does.
  shower.join();
}

}  // namespace

int main() {
  char why[128] = "";
  CHECK(gui->version == TESSARON_GUI_API_VERSION);
  CHECK(gui->start(why, sizeof why) == 0);
  int ran = 0;
  gui->onGtk([](void* n) { ++*static_cast<int*>(n); }, &ran, 1);
  // Read with no wait, so onGtk must have run the function before returning.
  CHECK(ran == 1);

  const struct {
    const char* name;
    void (*run)();
  } tests[] = {
      {"theWindowIsFoundByItsClassAndPlacedInTheMiddle", theWindowIsFoundByItsClassAndPlacedInTheMiddle},
      {"eachLineIsDrawnInsideItsMargins", eachLineIsDrawnInsideItsMargins},
      {"fontsFollowTheDpi", fontsFollowTheDpi},
      {"aNewDpiResizesTheWindowAndItsDrawing", aNewDpiResizesTheWindowAndItsDrawing},
      {"closingAsksAndNoKeepsTheWindow", closingAsksAndNoKeepsTheWindow},
      {"yesStopsOnceAndShowsStopping", yesStopsOnceAndShowsStopping},
      {"closingWhileTheQuestionIsUp", closingWhileTheQuestionIsUp},
      {"theStopFunctionMayCloseTheWindow", theStopFunctionMayCloseTheWindow},
      {"windowsOneAfterAnother", windowsOneAfterAnother},
      {"theMessageBoxWarnsWithoutOwner", theMessageBoxWarnsWithoutOwner},
  };
  for (const auto& t : tests) {
    int before = failures;
    t.run();
    std::printf("%s %s\n", failures == before ? "ok  " : "FAIL", t.name);
    // Gets the line out at once, so the results so far are still seen if a later test crashes or
    // hangs.
    std::fflush(stdout);
  }
  std::printf("%d failed checks\n", failures);
  return failures == 0 ? 0 : 1;
}
