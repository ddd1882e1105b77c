// A fresh folder for one test, removed afterwards.
#pragma once

#include <string>

namespace tessaron::testing {

// Owns the folder on disk; copying is deleted because two objects would each remove the same path.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Joins with a plain slash, so rel has to be relative.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

}  // namespace tessaron::testing
