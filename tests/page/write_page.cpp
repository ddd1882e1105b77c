// Writes the assembled page, exactly as the launcher shows it, to the file
// named by its one argument; the page tests drive that file in Chromium.
// Prints how long the assembly took.
#include <chrono>
#include <cstdio>
#include <fstream>

#include "window/page_assembly.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_page FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto& page = tessaron::window::Page();
  const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  if (!page) {
    std::fprintf(stderr, "write_page: %s\n", page.error().text().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << *page;
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_page: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("page assembly: %.1f ms, %zu bytes\n", took.count(), page->size());
  return 0;
}
