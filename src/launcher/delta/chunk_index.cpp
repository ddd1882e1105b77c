#include "launcher/delta/chunk_index.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "launcher/delta/chunk_codec.h"
#include "launcher/release/patterns.h"
#include "launcher/transfer/package_rules.h"

namespace tessaron::launcher::delta {

namespace {

Error bad(std::string text) { return Error::make(std::move(text)); }

}  // namespace

Result<std::optional<IndexRef>> indexRefOf(const Package& pkg) {
  const bool packs = pkg.Packs.kind != json::Value::Kind::Null;
  if (!packs && pkg.Chunks.kind == json::Value::Kind::Null) return std::optional<IndexRef>{};
  IndexRef ref;
  json::detail::Decoder d{json::Mode::Lenient, {}};
  json::detail::decodeInto(d, packs ? pkg.Packs : pkg.Chunks, ref, packs ? "packs" : "chunks");
  if (d.failed()) return failure(bad("the release's chunk reference is unreadable: " + d.error));
  if (ref.URL.empty() || ref.URL.size() > 500 || ref.Size < 1 || ref.Size > kIndexLimit || !isSHA256Hex(ref.SHA256))
    return failure(bad("the release's chunk reference is incomplete"));
  return std::optional<IndexRef>{std::move(ref)};
}

json::Value indexRefValue(const IndexRef& ref) {
  json::Value v;
  v.kind = json::Value::Kind::Object;
  auto add = [&](const char* name, json::Value item) {
    v.names.emplace_back(name);
    v.items.push_back(std::move(item));
  };
  json::Value url, size, sha;
  url.kind = sha.kind = json::Value::Kind::String;
  url.text = ref.URL;
  sha.text = ref.SHA256;
  size.kind = json::Value::Kind::Integer;
  size.integer = ref.Size;
  add("url", std::move(url));
  add("size", std::move(size));
  add("sha256", std::move(sha));
  return v;
}

Result<std::string> indexText(std::string_view stored) {
  if (stored.size() < 4 || static_cast<unsigned char>(stored[0]) != 0x28 || static_cast<unsigned char>(stored[1]) != 0xb5 ||
      static_cast<unsigned char>(stored[2]) != 0x2f || static_cast<unsigned char>(stored[3]) != 0xfd)
    return std::string(stored);
  auto size = frameSize(stored);
  if (!size || *size > kIndexLimit) return failure(bad("the index's compressed frame doesn't say a size it may have"));
  auto text = decompressChunk(stored, *size);
  if (!text) return failure(bad("the index can't be decompressed: " + text.error().text()));
  return text;
}

std::string packIndex(std::string_view text) { return compressChunk(text, 19); }

Result<ChunkIndex> readIndex(std::string_view stored, const Package& pkg) {
  auto text = indexText(stored);
  if (!text) return failure(text.error());
  ChunkIndex x;
  if (auto r = json::read(*text, x); !r) return failure(bad("the index is unreadable: " + r.error().text()));
  if (x.Format != kIndexFormat) return failure(bad(fmt::format("the index is in format {}, which this launcher doesn't read", x.Format)));
  if (!x.Sizes.usable()) return failure(bad("the index's chunk sizes are not ones this launcher cuts"));
  if (!x.Packs && (x.Store.empty() || x.Store.size() > 500 || x.Store.back() != '/'))
    return failure(bad("the index names no chunk folder"));
  if (static_cast<std::int64_t>(x.Files.size()) != pkg.Files)
    return failure(bad(fmt::format("the index lists {} files where the release names {}", x.Files.size(), pkg.Files)));
  if (x.Links.size() + x.Dirs.size() > static_cast<std::size_t>(pkg.Files) + 1000)
    return failure(bad("the index lists more entries than the release names files"));

  // Names: the unpacking rules, each once (letter case aside), and nothing
  // below a link.
  std::set<std::string> names, links;
  auto name = [&](const std::string& n) -> Status {
    if (auto r = checkPackageName(n); !r) return failure(bad("the index names " + r.error().text()));
    if (!names.insert(foldCase(n)).second) return failure(bad(fmt::format("the index names {} twice", quote(n))));
    return {};
  };
  for (const auto& l : x.Links) {
    if (auto r = name(l.Path); !r) return failure(r.error());
    if (auto r = checkLink(l.Path, l.Target); !r) return failure(bad("the index's " + r.error().text()));
    links.insert(foldCase(l.Path));
  }
  auto belowLink = [&](std::string_view n) {
    for (std::string_view dir = folderOf(n); !dir.empty(); dir = folderOf(dir))
      if (links.contains(foldCase(dir))) return true;
    return false;
  };
  for (const auto& d : x.Dirs) {
    if (auto r = name(d); !r) return failure(r.error());
    if (belowLink(d)) return failure(bad(fmt::format("the index puts {} below a link", quote(d))));
  }
  for (const auto& l : x.Links)
    if (belowLink(l.Path)) return failure(bad(fmt::format("the index puts {} below a link", quote(l.Path))));

  std::int64_t total = 0;
  bool program = false;
  for (const auto& f : x.Files) {
    if (auto r = name(f.Path); !r) return failure(r.error());
    if (belowLink(f.Path)) return failure(bad(fmt::format("the index puts {} below a link", quote(f.Path))));
    if (f.Size < 0 || f.Size > pkg.UnpackedSize - total)
      return failure(bad(fmt::format("the index's files hold more than the release names ({} bytes)", pkg.UnpackedSize)));
    total += f.Size;
    if (!isSHA256Hex(f.SHA256)) return failure(bad(fmt::format("the index's digest of {} is unreadable", quote(f.Path))));
    std::int64_t sum = 0;
    for (const auto& c : f.Chunks) {
      if (!isSHA256Hex(c.ID) || c.Size < 1 || c.Size > x.Sizes.Max || c.Stored < 1 || c.Stored > storedBound(x.Sizes.Max))
        return failure(bad(fmt::format("the index names an unusable chunk of {}", quote(f.Path))));
      sum += c.Size;
      if (sum > f.Size) break;
    }
    if (sum != f.Size) return failure(bad(fmt::format("the chunks of {} don't add up to its size", quote(f.Path))));
    if (f.Path == pkg.Exec && f.Exec) program = true;
  }
  if (x.Patches) {
    const PatchSet& p = *x.Patches;
    if (p.Store.empty() || p.Store.size() > 500 || p.Store.back() != '/') return failure(bad("the index names no folder of patches"));
    if (p.List.size() > static_cast<std::size_t>(pkg.UnpackedSize / x.Sizes.Min + pkg.Files + 1) * 4)
      return failure(bad("the index lists more patches than its chunks could use"));
    for (const auto& r : p.List)
      if (!isSHA256Hex(r.ID) || !isSHA256Hex(r.From) || r.Stored < 1 || r.Stored > storedBound(x.Sizes.Max))
        return failure(bad("the index names an unusable patch"));
  }
  if (total != pkg.UnpackedSize)
    return failure(bad(fmt::format("the index's files hold {} bytes where the release names {}", total, pkg.UnpackedSize)));
  if (auto r = checkPacks(x); !r) return failure(r.error());
  if (!program) return failure(bad(fmt::format("the program {} is not an executable file in the index", quote(pkg.Exec))));
  return x;
}

std::string encodeIndex(const ChunkIndex& x) {
  nlohmann::ordered_json j;
  j["format"] = x.Format;
  j["chunk_sizes"] = {{"min", x.Sizes.Min}, {"avg", x.Sizes.Avg}, {"max", x.Sizes.Max}};
  j["store"] = x.Store;
  // Before the files, so a reader meets the packs before the chunks in them.
  if (x.Packs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : x.Packs->List) list.push_back({{"id", p.ID}, {"size", p.Size}});
    j["packs"] = {{"store", x.Packs->Store}, {"list", std::move(list)}};
  }
  auto placed = [](nlohmann::ordered_json item, std::int64_t pack, std::int64_t at) {
    if (pack >= 0) {
      item["pack"] = pack;
      item["at"] = at;
    }
    return item;
  };
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : x.Files) {
    nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
    for (const auto& c : f.Chunks) chunks.push_back(placed({{"id", c.ID}, {"size", c.Size}, {"stored", c.Stored}}, c.Pack, c.At));
    files.push_back({{"path", f.Path}, {"size", f.Size}, {"sha256", f.SHA256}, {"exec", f.Exec}, {"chunks", std::move(chunks)}});
  }
  j["files"] = std::move(files);
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  for (const auto& l : x.Links) links.push_back({{"path", l.Path}, {"target", l.Target}});
  j["links"] = std::move(links);
  j["dirs"] = x.Dirs;
  if (x.Patches) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : x.Patches->List) list.push_back(placed({{"id", p.ID}, {"from", p.From}, {"stored", p.Stored}}, p.Pack, p.At));
    j["patches"] = {{"store", x.Patches->Store}, {"list", std::move(list)}};
  }
  return j.dump() + "\n";
}

std::string chunkPath(std::string_view id) { return fmt::format("{}/{}.zst", id.substr(0, 2), id); }

std::string patchPath(std::string_view id, std::string_view from) { return fmt::format("{}/{}-{}.zst", id.substr(0, 2), id, from); }

InstallRecord recordOf(const ChunkIndex& x) {
  InstallRecord r;
  for (const auto& f : x.Files) r.Files.push_back({f.Path, f.Size, f.SHA256, f.Exec});
  r.Links = x.Links;
  return r;
}

}  // namespace tessaron::launcher::delta
