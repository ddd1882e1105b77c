// bench/scale's helper.
//   index_tool make DIR GIB      a lawful chunk index of a game of GIB GiB (a few thousand small
//                                files, a few large ones; chunks of 32 KiB that need not exist),
//                                zstd-compressed in DIR/index.json.zst, and DIR/package.json, the
//                                package's description for `tessaron-publish release`
//   index_tool facts OLD NEW PKG what an update from the index OLD to NEW (NEW held to the package
//                                description PKG) changes: "changed BYTES largest BYTES total BYTES"
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <unordered_set>

#include "launcher/delta/index_stream.h"
#include "launcher/release/crypto.h"
#include "launcher/release/manifest.h"

namespace {

using namespace tessaron;
using namespace tessaron::launcher;

// Writes text through one zstd frame that says its size.
class Compressed {
 public:
  explicit Compressed(const std::string& path) : out_(path, std::ios::binary) { cs_ = ZSTD_createCStream(); }
  ~Compressed() { ZSTD_freeCStream(cs_); }
  void begin(unsigned long long total) {
    ZSTD_CCtx_setParameter(cs_, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setPledgedSrcSize(cs_, total);
  }
  void write(const std::string& s, bool last = false) {
    ZSTD_inBuffer in{s.data(), s.size(), 0};
    std::string buf(1 << 16, '\0');
    for (;;) {
      ZSTD_outBuffer out{buf.data(), buf.size(), 0};
      std::size_t left = ZSTD_compressStream2(cs_, &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      out_.write(buf.data(), static_cast<std::streamsize>(out.pos));
      if (last ? left == 0 : in.pos == in.size) break;
    }
  }

 private:
  std::ofstream out_;
  ZSTD_CStream* cs_;
};

std::string hex(std::mt19937_64& rng) {
  std::string bytes(32, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return hexLower(bytes);
}

// The index's text, made twice: once to count its bytes (the frame says its
// size), once to write it.
template <class Out>
void indexText(std::uint64_t seed, std::int64_t gib, Out&& out, std::int64_t& files, std::int64_t& unpacked) {
  std::mt19937_64 rng(seed);
  constexpr std::int64_t kChunk = 32 << 10;
  const std::int64_t total = gib << 30;
  const int small = 4000, large = 8;
  const std::int64_t smallBytes = total / 20;  // a twentieth in small files, the rest in a few archives
  files = 0;
  unpacked = 0;
  out(R"({"format":1,"chunk_sizes":{"min":8192,"avg":32768,"max":131072},"store":"../chunks/","files":[)");
  auto file = [&](const std::string& path, std::int64_t size, bool exec) {
    std::string entry = (files ? "," : "") + std::string(R"({"path":")") + path + R"(","size":)" + std::to_string(size) +
                        R"(,"sha256":")" + hex(rng) + R"(","exec":)" + (exec ? "true" : "false") + R"(,"chunks":[)";
    for (std::int64_t at = 0; at < size; at += kChunk) {
      std::int64_t n = std::min(kChunk, size - at);
      entry += (at ? "," : "") + std::string(R"({"id":")") + hex(rng) + R"(","size":)" + std::to_string(n) + R"(,"stored":)" +
               std::to_string(n * 3 / 5 + 1) + "}";
      if (entry.size() > (1 << 20)) {
        out(entry);
        entry.clear();
      }
    }
    out(entry + "]}");
    ++files;
    unpacked += size;
  };
  file("bin/game", 40000, true);
  for (int i = 0; i < small; ++i) file("data/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".dat", smallBytes / small, false);
  for (int i = 0; i < large; ++i) file("paks/archive" + std::to_string(i) + ".pak", (total - smallBytes) / large, false);
  out(R"(],"links":[],"dirs":[]})");
}

int make(const std::string& dir, std::int64_t gib) {
  std::int64_t files = 0, unpacked = 0, size = 0;
  indexText(1, gib, [&](const std::string& s) { size += static_cast<std::int64_t>(s.size()); }, files, unpacked);
  std::string path = dir + "/index.json.zst";
  {
    Compressed z(path);
    z.begin(static_cast<unsigned long long>(size));
    indexText(1, gib, [&](const std::string& s) { z.write(s); }, files, unpacked);
    z.write("", true);
  }
  std::ifstream in(path, std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::ordered_json pkg{{"url", "game.tar.gz"},
                             {"size", unpacked / 2},
                             {"sha256", hexLower(std::string(32, '\x42'))},
                             {"unpacked_size", unpacked},
                             {"files", files},
                             {"exec", "bin/game"},
                             {"chunks", {{"url", "index.json.zst"}, {"size", stored.size()}, {"sha256", hexLower(sha256(stored))}}}};
  std::ofstream(dir + "/package.json") << pkg.dump(1) << "\n";
  std::cerr << "index of " << gib << " GiB: " << files << " files, " << unpacked / (32 << 10) << " chunks, " << stored.size()
            << " bytes stored\n";
  return 0;
}

// What an update from OLD to NEW changes: the bytes of NEW's chunks OLD
// lacks, and the largest file of NEW that differs from OLD's of its name.
int facts(const std::string& oldIndex, const std::string& newIndex, const std::string& pkgFile) {
  struct Old : delta::IndexVisitor {
    std::unordered_set<std::string> chunks;
    std::map<std::string, std::string> files;
    Status file(const delta::IndexedFile& f, bool first, bool) override {
      if (first) files[f.Path] = f.SHA256;
      for (const auto& c : f.Chunks) chunks.insert(c.ID);
      return {};
    }
  } old;
  if (auto r = delta::streamKeptIndex(Scope(), oldIndex, old); !r) {
    std::cerr << r.error().text() << "\n";
    return 1;
  }
  std::ifstream pin(pkgFile);
  auto j = nlohmann::json::parse(pin);
  Package pkg;
  pkg.Files = j["files"];
  pkg.UnpackedSize = j["unpacked_size"];
  pkg.Exec = j["exec"];
  struct New : delta::IndexVisitor {
    const Old& old;
    std::unordered_set<std::string> counted;
    std::int64_t changed = 0, largest = 0, total = 0;
    explicit New(const Old& o) : old(o) {}
    Status file(const delta::IndexedFile& f, bool first, bool) override {
      if (first) {
        total += f.Size;
        auto it = old.files.find(f.Path);
        if (it == old.files.end() || it->second != f.SHA256) largest = std::max(largest, f.Size);
      }
      for (const auto& c : f.Chunks)
        if (!old.chunks.contains(c.ID) && counted.insert(c.ID).second) changed += c.Size;
      return {};
    }
  } now(old);
  if (auto r = delta::streamIndex(Scope(), newIndex, pkg, now); !r) {
    std::cerr << r.error().text() << "\n";
    return 1;
  }
  std::cout << "changed " << now.changed << " largest " << now.largest << " total " << now.total << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 4) return make(argv[2], std::stoll(argv[3]));
  if (what == "facts" && argc == 5) return facts(argv[2], argv[3], argv[4]);
  std::cerr << "usage: index_tool make DIR GIB | facts OLD NEW PACKAGE.json\n";
  return 2;
}
