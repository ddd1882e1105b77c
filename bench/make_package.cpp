// Makes a realistic game folder, the same for the same seed: about 1 GiB in
// three large pak files (partly compressible), about 40 medium files of 1 to
// 20 MB, and 5,000 small files of 1 to 64 KiB in nested folders.
//   make_package DIR [SEED] [SCALE_PERCENT]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A xorshift generator: the next state follows from the last alone, so one seed gives one
// sequence. A state of 0 would stay 0 for good. One more or one fewer draw anywhere changes all
// that is drawn after it.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // From 0 to n - 1; n must not be 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// Bytes that compress about as game data does: runs of noise (already
// compressed textures and audio) between runs of structured text.
void fill(Rng& r, std::string& buf, std::size_t n) {
  // The draw below(10) further down has to match the number of words here.
  static const char* words[] = {"vertex ", "normal ", "0.000000 ", "1.000000 ", "material ", "texture ", "\"name\": ", "{ ", "} ", "\n"};
  buf.resize(n);
  std::size_t i = 0;
  while (i < n) {
    // A run is 4096 to 64095 bytes long, cut short where the buffer ends; about 65 in 100 are
    // noise.
    std::size_t run = 4096 + r.below(60000);
    bool noise = r.below(100) < 65;
    std::size_t end = std::min(n, i + run);
    if (noise) {
      // Eight bytes for each number while they fit; the loop after it fills the last 0 to 7 bytes,
      // one number each.
      for (; i + 8 <= end; i += 8) {
        std::uint64_t v = r.next();
        std::memcpy(&buf[i], &v, 8);
      }
      for (; i < end; ++i) buf[i] = static_cast<char>(r.next());
    } else {
      while (i < end) {
        const char* w = words[r.below(10)];
        for (; *w && i < end; ++w) buf[i++] = *w;
      }
    }
  }
}

// The file is made in pieces of at most 8 MiB, so even a 300 MB pak needs no more than that in the
// shared buffer.
void writeFile(Rng& r, const fs::path& p, std::size_t size, std::string& buf) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::size_t left = size;
  while (left > 0) {
    std::size_t chunk = std::min<std::size_t>(left, 8 << 20);
    fill(r, buf, chunk);
    out.write(buf.data(), static_cast<std::streamsize>(chunk));
    left -= chunk;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_package DIR [SEED] [SCALE_PERCENT]\n");
    return 2;
  }
  fs::path dir = argv[1];
  // The added 1 keeps seed 0 from giving the state 0; seed 1 gives 2654435762. The product may
  // wrap, which is well defined for unsigned numbers.
  Rng r{argc > 2 ? std::strtoull(argv[2], nullptr, 10) * 2654435761ULL + 1 : 88172645463325252ULL};
  double scale = argc > 3 ? std::atof(argv[3]) / 100.0 : 1.0;
  auto scaled = [&](std::size_t n) { return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * scale)); };
  // Whatever DIR held is deleted, so no file of an earlier run is left among the new ones.
  fs::remove_all(dir);
  std::string buf;
  std::uint64_t total = 0;
  // The program.
  fs::create_directories(dir / "bin");
  {
    std::ofstream out(dir / "bin/game", std::ios::binary);
    out << "#!/bin/sh\necho \"the benchmark game\"\n";
  }
  fs::permissions(dir / "bin/game", fs::perms(0755));
  for (int i = 0; i < 3; ++i) {
    std::size_t size = scaled(200000000 + r.below(100000000));
    writeFile(r, dir / "data" / ("world" + std::to_string(i) + ".pak"), size, buf);
    total += size;
  }
  for (int i = 0; i < 40; ++i) {
    std::size_t size = scaled(1000000 + r.below(19000000));
    writeFile(r, dir / "media" / ("track" + std::to_string(i) + ".ogg"), size, buf);
    total += size;
  }
  // For the small files the scale changes their number, not their sizes: 10 percent makes 500 of
  // them, and anything above 100 percent still 5000.
  int small = std::max(1, static_cast<int>(5000 * std::min(1.0, scale)));
  for (int i = 0; i < small; ++i) {
    std::size_t size = 1024 + r.below(63 * 1024);
    fs::path p = dir / "assets" / ("a" + std::to_string(r.below(12))) / ("b" + std::to_string(r.below(20))) /
                 ("c" + std::to_string(r.below(8))) / ("asset" + std::to_string(i) + ".res");
    writeFile(r, p, size, buf);
    total += size;
  }
  std::printf("%llu bytes in %d files\n", static_cast<unsigned long long>(total), 3 + 40 + small + 1);
  return 0;
}
