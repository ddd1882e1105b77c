/*
 * Makes a uniquely named folder under the system's temporary directory, removes it with its
 * contents on destruction, and reads and writes whole files as raw bytes.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tessaron::testing {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp here: a random name, made only if it was not there.
  std::random_device rd;
  for (int i = 0; i < 100 && path_.empty(); ++i) {
    auto p = std::filesystem::temp_directory_path() / ("tessaron-test-" + std::to_string(rd()));
    // create_directory answers false for a name that already exists, so such a folder is not
    // adopted and the loop tries another number.
    if (std::filesystem::create_directory(p)) path_ = p.string();
  }
  if (path_.empty()) throw std::runtime_error("no fresh folder could be made");
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaron-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, like an empty file.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace tessaron::testing
