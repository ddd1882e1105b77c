#include "tools/publish/cache_headers.h"

#include <fmt/format.h>

#include <vector>

#include "platform/files.h"

namespace tessaron::publish {

namespace {

struct Rule {
  const char* files;    // in words, for the table
  const char* pattern;  // the same as a regular expression over the address's path
  std::string header;   // the value of Cache-Control
};

constexpr const char* kForever = "public, max-age=31536000, immutable";

std::vector<Rule> rules(bool paid) {
  // Behind a grant, what says where the packs are is never shared.
  std::string guarded = paid ? "private, no-store" : "";
  return {
      {"packs/ab/SHA256.pack", R"(/packs/[0-9a-f]{2}/[0-9a-f]{64}\.pack$)", kForever},
      {"chunks/ab/SHA256.zst", R"(/chunks/[0-9a-f]{2}/[0-9a-f]{64}\.zst$)", paid ? guarded : kForever},
      {"patches/ab/SHA256-SHA256.zst", R"(/patches/[0-9a-f]{2}/[0-9a-f]{64}-[0-9a-f]{64}\.zst$)", paid ? guarded : kForever},
      {"index/PACKAGE-SHA256[.packs].json.zst", R"(/index/[0-9a-f]{64}(\.packs)?\.json\.zst$)", paid ? guarded : kForever},
      {"a release file (*release*.json)", R"(/[^/]*release[^/]*\.json$)",
       paid ? "private, no-cache" : "public, max-age=60, must-revalidate"},
      {"a catalogue (*catalogue*.json)", R"(/[^/]*catalogue[^/]*\.json$)", "public, max-age=60, must-revalidate"},
      // A package's name is the publisher's: checked again each time, so
      // one published anew under the same name is never served stale.
      {"a package (*.tar.gz)", R"(\.tar\.gz$)", paid ? "private, no-cache" : "public, no-cache"},
  };
}

}  // namespace

Status writeCacheHeaders(const std::string& store, bool paid) {
  std::string table = fmt::format("# The Cache-Control each file of this {}store should be served with.\n", paid ? "paid game's " : "");
  std::string nginx = fmt::format(
      "# Cache-Control for the files of this {}store, by their paths. Include this file in\n"
      "# nginx's http block, and in the server that serves the store:\n"
      "#   add_header Cache-Control $tessaron_cache_control;\n"
      "map $uri $tessaron_cache_control {{\n  default \"\";\n",
      paid ? "paid game's " : "");
  for (const auto& r : rules(paid)) {
    table += fmt::format("{:<40} Cache-Control: {}\n", r.files, r.header);
    nginx += fmt::format("  \"~{}\" \"{}\";\n", r.pattern, r.header);
  }
  nginx += "}\n";
  if (auto r = platform::writeFileAtomic(platform::joinPath(store, "cache-headers.txt"), table); !r) return r;
  return platform::writeFileAtomic(platform::joinPath(store, "cache-headers.nginx"), nginx);
}

}  // namespace tessaron::publish
