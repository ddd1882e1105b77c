/*
 * Carries a package's index between its stored bytes, its JSON text and the structures in memory,
 * and finds the release's reference to it. On reading, streamIndexText hands files, links, folders
 * and patches to a visitor, and readIndex joins what that gathered with the head returned at the
 * end. On writing, encodeIndex makes the text that packIndex compresses.
 */
#include "launcher/delta/chunk_index.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/index_stream.h"
#include "launcher/release/patterns.h"
#include "launcher/transfer/package_rules.h"

namespace tessaron::launcher::delta {

namespace {

Error bad(std::string text) { return Error::make(std::move(text)); }

}  // namespace

Result<std::optional<IndexRef>> indexRefOf(const Package& pkg) {
  // Once a packs member is there it alone decides: if it can't be used the result is an error,
  // with no falling back to chunks.
  const bool packs = pkg.Packs.kind != json::Value::Kind::Null;
  if (!packs && pkg.Chunks.kind == json::Value::Kind::Null) return std::optional<IndexRef>{};
  IndexRef ref;
  json::detail::Decoder d{json::Mode::Lenient, {}};
  json::detail::decodeInto(d, packs ? pkg.Packs : pkg.Chunks, ref, packs ? "packs" : "chunks");
  if (d.failed()) return failure(bad("the release's chunk reference is unreadable: " + d.error));
  // The defaults of IndexRef (empty text, size 0) fail here too, so a member the decoder left
  // unset is caught.
  if (ref.URL.empty() || ref.URL.size() > 500 || ref.Size < 1 || ref.Size > kIndexLimit || !isSHA256Hex(ref.SHA256))
    return failure(bad("the release's chunk reference is incomplete"));
  return std::optional<IndexRef>{std::move(ref)};
}

json::Value indexRefValue(const IndexRef& ref) {
  json::Value v;
  v.kind = json::Value::Kind::Object;
  auto add = [&](const char* name, json::Value item) {
    // Names and items run in parallel: the name at one place belongs to the value at the same
    // place, so both grow together.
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
  // The four bytes that open a zstd frame; anything else, shorter text included, is returned as
  // plain. The casts matter where char is signed: 0xb5 would compare as a negative number.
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
  // The whole index in memory, for the publishing tool and the tests; the
  // launcher reads it as a stream.
  struct Collect : IndexVisitor {
    ChunkIndex x;
    bool patches = false;
    // A file may come in several calls. The first opens its entry and later ones add only their
    // chunks, so calls with 100, 100 and 40 chunks end as one file of 240. back() needs that first
    // call to have come before.
    Status file(const IndexedFile& f, bool first, bool) override {
      if (first) {
        x.Files.push_back(f);
      } else {
        x.Files.back().Chunks.insert(x.Files.back().Chunks.end(), f.Chunks.begin(), f.Chunks.end());
      }
      return {};
    }
    Status link(const LinkRecord& l) override {
      x.Links.push_back(l);
      return {};
    }
    Status dir(const std::string& d) override {
      x.Dirs.push_back(d);
      return {};
    }
    Status patch(const PatchRef& p) override {
      // Made with the first patch, so an index without patches keeps the member empty rather than
      // holding an empty set.
      if (!x.Patches) x.Patches = PatchSet{};
      x.Patches->List.push_back(p);
      return {};
    }
  } collect;
  auto head = streamIndexText(stored, pkg, collect);
  if (!head) return failure(head.error());
  ChunkIndex x = std::move(collect.x);
  x.Format = head->Format;
  x.Sizes = head->Sizes;
  x.Store = head->Store;
  x.Packs = head->Packs;
  // A patch folder with an empty list brings no patch call, so the set may still have to be made
  // here; otherwise its folder would be lost.
  if (head->PatchStore) {
    if (!x.Patches) x.Patches = PatchSet{};
    x.Patches->Store = *head->PatchStore;
  }
  return x;
}

std::string encodeIndex(const ChunkIndex& x) {
  // The ordered kind writes members as they are added; the plain one would sort them by name and
  // put files ahead of packs.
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
  // Pack 0 is a real place in the list, so only a negative one means loose. Such an item gets
  // neither member, and the defaults of ChunkRef and PatchRef (-1 and 0) stand for them.
  auto placed = [](nlohmann::ordered_json item, std::int64_t pack, std::int64_t at) {
    if (pack >= 0) {
      item["pack"] = pack;
      item["at"] = at;
    }
    return item;
  };
  // Made as an array from the start: a default value is null, and with no files it would be
  // written as null instead of [].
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

// Two hex digits choose the folder, which spreads a store over at most 256 of them.
std::string chunkPath(std::string_view id) { return fmt::format("{}/{}.zst", id.substr(0, 2), id); }

// Both digests are in the name, since one chunk may have patches from several others.
std::string patchPath(std::string_view id, std::string_view from) { return fmt::format("{}/{}-{}.zst", id.substr(0, 2), id, from); }

// Only files and links are carried over; the folders and each file's chunks stay behind in the
// index.
InstallRecord recordOf(const ChunkIndex& x) {
  InstallRecord r;
  for (const auto& f : x.Files) r.Files.push_back({f.Path, f.Size, f.SHA256, f.Exec});
  r.Links = x.Links;
  return r;
}

}  // namespace tessaron::launcher::delta
