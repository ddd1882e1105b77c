// Installing a version from the chunk store: the index named by the signed
// release, the chunks the installed versions lack, and the new version's
// files made from both. Whatever goes wrong here, the caller downloads the
// whole package instead.
#include <fmt/format.h>

#include <filesystem>

#include "launcher/delta/assemble.h"
#include "launcher/delta/chunk_fetch.h"
#include "launcher/delta/chunk_files.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/release/address.h"
#include "launcher/release/crypto.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

std::string Launcher::keptIndexPath(std::uint64_t sequence) const {
  std::string release = keptReleasePath(sequence);
  return release.substr(0, release.size() - 5) + ".index.json";
}

std::string Launcher::chunkDir(const State& record) const { return platform::joinPath(downloadsDir(record), "chunks"); }

Result<std::string> Launcher::chunkIndexText(const Scope& scope, std::uint64_t sequence, const URL& address, const delta::IndexRef& ref) {
  auto matches = [&](const std::string& text) {
    return static_cast<std::int64_t>(text.size()) == ref.Size && hexLower(sha256(text)) == ref.SHA256;
  };
  // The index kept at install, when it is the one the release names: a
  // repair needs no request for it.
  if (auto kept = platform::readFile(keptIndexPath(sequence), static_cast<std::size_t>(ref.Size)); kept && matches(*kept)) return kept;
  Fetcher f = fetcher();
  std::optional<Error> last;
  for (int attempt = 0; attempt <= f.Retries; ++attempt) {
    if (attempt > 0)
      if (auto r = f.sleep(scope, attempt); !r) return failure(r.error());
    auto text = f.getOnce(scope, address, static_cast<std::size_t>(ref.Size), false);
    if (text) {
      if (!matches(*text)) return failure(Error::make("the chunk index is not the one the release names"));
      return text;
    }
    if (is(text.error(), ErrMalformed))
      return failure(Error::make(fmt::format("the chunk index is larger than the {} bytes the release names", ref.Size)));
    if (!retryable(text.error())) return failure(text.error());
    last = text.error();
    f.note(fmt::format("{}; trying again", text.error().text()));
  }
  return failure(*last);
}

Result<Launcher::FetchedIndex> Launcher::fetchChunkIndex(const Scope& scope, std::uint64_t sequence, const Package& pkg) {
  auto ref = delta::indexRefOf(pkg);
  if (!ref) return failure(ref.error());
  if (!*ref) return failure(Error::make("the release names no chunk index"));
  auto package = packageURL(pkg);
  if (!package) return failure(package.error());
  auto address = resolveAgainst(ManifestURL, (*ref)->URL);
  if (!address) return failure(Error::make("the chunk index's address is unusable: " + address.error().text()));
  auto indexURL = parseURL(*address);
  if (!indexURL) return failure(indexURL.error());
  // Chunks come from where the package would: a store elsewhere is not one
  // the publisher's package address vouches for.
  if (originOf(*indexURL) != originOf(*package))
    return failure(
        Error::make(fmt::format("the chunk index is on {}, not with the package on {}", originOf(*indexURL), originOf(*package))));
  auto text = chunkIndexText(scope, sequence, *indexURL, **ref);
  if (!text) return failure(text.error());
  auto index = delta::readIndex(*text, pkg);
  if (!index) return failure(index.error());
  auto store = resolveURL(indexURL->text, index->Store);
  if (!store || originOf(*store) != originOf(*indexURL)) return failure(Error::make("the chunk store is not where its index is"));
  std::optional<URL> patches;
  if (index->Patches) {
    auto p = resolveURL(indexURL->text, index->Patches->Store);
    if (!p || originOf(*p) != originOf(*indexURL)) return failure(Error::make("the chunk store's patches are not where its index is"));
    patches = *p;
  }
  std::optional<URL> packs;
  if (index->Packs) {
    auto p = resolveURL(indexURL->text, index->Packs->Store);
    if (!p || originOf(*p) != originOf(*indexURL)) return failure(Error::make("the chunk store's packs are not where its index is"));
    packs = *p;
  }
  return FetchedIndex{std::make_shared<delta::ChunkIndex>(std::move(*index)), std::move(*text), *store, patches, packs};
}

Result<InstallRecord> Launcher::installFromChunks(const Scope& scope, const State& record, const Manifest& m, const Package& pkg,
                                                  const FetchedIndex& fetched, const std::string& staging, std::int64_t& bytes) {
  delta::AssembleJob job;
  job.index = fetched.index.get();
  job.staging = staging;
  job.chunkDir = chunkDir(record);
  std::string versions = versionsDir(record);
  bool first = true;
  for (const auto& v : {record.Current, record.Previous}) {
    if (!v) continue;
    std::string dir = platform::joinPath(versions, v->Dir);
    auto rec = ReadInstall(dir);
    if (!rec) continue;
    delta::Seed seed{dir, std::move(*rec), std::nullopt, first};
    // A kept index only places chunks; every byte read through it is checked.
    if (auto text = platform::readFile(keptIndexPath(v->Sequence), static_cast<std::size_t>(delta::kIndexLimit)); text) {
      delta::ChunkIndex kept;
      if (auto plain = delta::indexText(*text); plain && json::read(*plain, kept) && kept.Sizes == fetched.index->Sizes)
        seed.index = std::move(kept);
    }
    job.seeds.push_back(std::move(seed));
    first = false;
  }
  auto unpacked = static_cast<std::uint64_t>(pkg.UnpackedSize);
  const bool repairing = record.Current && record.Current->Sequence == m.Sequence;
  const bool firstInstall = job.seeds.empty();
  // What earlier attempts at this install fetched counts too.
  const std::int64_t before = delta::readFetchedCount(job.chunkDir);
  std::int64_t fetchedNow = 0, requests = 0;
  delta::Plan planned;
  job.planned = [&](const delta::Plan& plan) {
    planned = plan;
    Event e;
    e.Stage = "downloading";
    e.Total = plan.bytes;
    e.Message =
        fmt::format("Fetching what {} {} {}: {} in {} {}, not the whole {}.", repairing ? "is missing or damaged in" : "changed in", name(),
                    m.Version, humanBytes(plan.bytes), plan.chunks, plan.chunks == 1 ? "chunk" : "chunks", humanBytes(pkg.Size));
    if (firstInstall)
      e.Message = fmt::format("Installing {} {} from its store: {} in {} {} (the package is {}).", name(), m.Version,
                              humanBytes(plan.bytes), plan.chunks, plan.chunks == 1 ? "chunk" : "chunks", humanBytes(pkg.Size));
    emit(std::move(e));
  };
  auto source = [&](const delta::BaseFunc& base) {
    const auto* packs = fetched.index->Packs ? &fetched.index->Packs->List : nullptr;
    return delta::ChunkSource{fetched.store, fetched.patches, base, fetched.packs, packs};
  };
  job.fetch = [&](const std::vector<delta::ChunkWant>& wants, const delta::BaseFunc& base) -> Result<delta::FetchCount> {
    // Chunks are kept as they are made, beside the new version's files.
    if (auto r = ensureSpace(record, m.Version, unpacked + static_cast<std::uint64_t>(planned.unpacked)); !r) return failure(r.error());
    Fetcher f = fetcher();
    progress p{f.Progress, planned.bytes, 0};
    std::int64_t noted = 0;
    auto got = delta::fetchChunks(scope, f, source(base), wants, job.chunkDir, [&](std::int64_t n) {
      p.write(static_cast<std::size_t>(n));
      fetchedNow += n;
      if (fetchedNow - noted >= (64 << 10)) {
        delta::writeFetchedCount(job.chunkDir, before + fetchedNow);
        noted = fetchedNow;
      }
    });
    delta::writeFetchedCount(job.chunkDir, before + fetchedNow);
    if (got) requests += got->requests;
    if (got) stage("unpacking");
    return got;
  };
  // Reading what the installed versions hold stays in the checking stage;
  // fetching shows its bytes, and making the files is unpacking.
  auto made = delta::assemble(scope, job);
  bytes += before + fetchedNow;
  if (!made) return failure(made.error());
  const std::int64_t chunks = made->fetchedChunks + made->keptChunks;
  std::string asked = requests > 0 ? fmt::format(" ({} {})", requests, requests == 1 ? "request" : "requests") : "";
  if (firstInstall)
    logf("{} {} was made from {} fetched in {} {}{}.", name(), m.Version, humanBytes(before + fetchedNow), chunks,
         chunks == 1 ? "chunk" : "chunks", asked);
  else
    logf("{} {} was {} from {} fetched in {} {}{} and {} already on this computer.", name(), m.Version, repairing ? "repaired" : "made",
         humanBytes(before + fetchedNow), chunks, chunks == 1 ? "chunk" : "chunks", asked, humanBytes(made->reusedBytes));
  return made->record;
}

}  // namespace tessaron::launcher
