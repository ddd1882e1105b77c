// Watches the X server's pixels in a rectangle of the screen and prints, on
// the system's wall clock, when the first pixel other than the black root
// appeared (and its colour: the window's first frame) and when a gold area of
// at least MIN sampled pixels appeared, with the median of their places (the
// middle of the largest gold part: the page drawn: the
// launcher's main button, the bare page's gold block; the launcher's small
// gold mark in its top bar is far smaller). Reads every 4th pixel of every
// 4th row every 5 ms; ends when both are seen or after the time limit.
//
//   pixel_watch X Y WIDTH HEIGHT SECONDS [MIN]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: pixel_watch X Y WIDTH HEIGHT SECONDS [MIN]\n");
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  double limit = now() + atof(argv[5]);
  long least = argc == 7 ? atol(argv[6]) : 300;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    fprintf(stderr, "pixel_watch: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  printf("watching %f\n", now());
  fflush(stdout);
  int framed = 0, drawn = 0;
  while (!(framed && drawn) && now() < limit) {
    XImage* img = XGetImage(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    double at = now();
    if (img != nullptr) {
      std::vector<int> xs, ys;
      for (int py = 0; py < h; py += 4)
        for (int px = 0; px < w; px += 4) {
          unsigned long p = XGetPixel(img, px, py);
          int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff), b = static_cast<int>(p & 0xff);
          if (!framed && (r | g | b) != 0) {
            framed = 1;
            printf("frame %f #%02x%02x%02x\n", at, r, g, b);
          }
          if (r > 220 && g > 150 && g < 215 && b < 90) {
            xs.push_back(px);
            ys.push_back(py);
          }
        }
      if (!drawn && static_cast<long>(xs.size()) >= least) {
        drawn = 1;
        auto middle = [](std::vector<int>& v) {
          std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
          return v[v.size() / 2];
        };
        printf("drawn %f %d %d %zu\n", at, x + middle(xs), y + middle(ys), xs.size());
      }
      XDestroyImage(img);
    }
    fflush(stdout);
    struct timespec pause = {0, 5000000};
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(d);
  return framed && drawn ? 0 : 1;
}
