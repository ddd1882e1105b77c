// Installing a version from the chunk store: the index named by the signed
// release, the chunks the installed versions lack, and the new version's
// files made from both. Whatever goes wrong here, the caller downloads the
// whole package instead.
#include <fmt/format.h>

#include <filesystem>

#include "launcher/delta/assemble.h"
#include "launcher/delta/chunk_fetch.h"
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

// Swaps the last five characters of the kept release's path for the index's ending, so the two
// files lie side by side under one sequence number. It relies on that path ending in a
// five-character extension.
std::string Launcher::keptIndexPath(std::uint64_t sequence) const {
  std::string release = keptReleasePath(sequence);
  return release.substr(0, release.size() - 5) + ".index.json";
}

std::string Launcher::chunkDir(const State& record) const { return platform::joinPath(downloadsDir(record), "chunks"); }

// Each step narrows what the next may use: the reference is vetted, the origin compared, the bytes
// matched by size and digest, and only then is the index parsed and its store resolved.
Result<Launcher::FetchedIndex> Launcher::fetchChunkIndex(const Scope& scope, const Package& pkg) {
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
  // The limit is the size the release names, which indexRefOf has already held to kIndexLimit.
  auto text = fetcher().getOnce(scope, *indexURL, static_cast<std::size_t>((*ref)->Size), false);
  if (!text) return failure(text.error());
  // The digests are compared as text, so the release's must be in lower case to match.
  if (static_cast<std::int64_t>(text->size()) != (*ref)->Size || hexLower(sha256(*text)) != (*ref)->SHA256)
    return failure(Error::make("the chunk index is not the one the release names"));
  auto index = delta::readIndex(*text, pkg);
  if (!index) return failure(index.error());
  // Store may itself be a full address that leads to another host, so the origin is compared again
  // after resolving it.
  auto store = resolveURL(indexURL->text, index->Store);
  if (!store || originOf(*store) != originOf(*indexURL)) return failure(Error::make("the chunk store is not where its index is"));
  return FetchedIndex{std::make_shared<delta::ChunkIndex>(std::move(*index)), std::move(*text), *store};
}

// Fills in a job for delta::assemble, which calls back into the two lambdas below. They capture
// locals by reference and the job holds a plain pointer to the index, which works because assemble
// runs within this call.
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
    // A version whose install record can't be read is passed over: its files aren't reused, but
    // the install goes on.
    auto rec = ReadInstall(dir);
    if (!rec) continue;
    delta::Seed seed{dir, std::move(*rec), std::nullopt, first};
    // A kept index only places chunks; every byte read through it is checked.
    if (auto text = platform::readFile(keptIndexPath(v->Sequence), static_cast<std::size_t>(delta::kIndexLimit)); text) {
      delta::ChunkIndex kept;
      // Other chunk sizes give other cut points, so such an index would share few digests with the
      // new one. The seed is still used, without an index.
      if (auto plain = delta::indexText(*text); plain && json::read(*plain, kept) && kept.Sizes == fetched.index->Sizes)
        seed.index = std::move(kept);
    }
    job.seeds.push_back(std::move(seed));
    first = false;
  }
  auto unpacked = static_cast<std::uint64_t>(pkg.UnpackedSize);
  // This changes only the wording of the message and the log line.
  const bool repairing = record.Current && record.Current->Sequence == m.Sequence;
  std::int64_t planned = 0;
  // The byte count is kept for the fetch below, which needs it for the space check and as the
  // progress total; until this runs it is 0.
  job.planned = [&](std::int64_t stored, std::int64_t chunks) {
    planned = stored;
    Event e;
    e.Stage = "downloading";
    e.Total = stored;
    e.Message = fmt::format("Fetching what {} {} {}: {} in {} {}, not the whole {}.", repairing ? "is missing or damaged in" : "changed in",
                            name(), m.Version, humanBytes(stored), chunks, chunks == 1 ? "chunk" : "chunks", humanBytes(pkg.Size));
    emit(std::move(e));
  };
  job.fetch = [&](const std::vector<delta::ChunkWant>& wants) -> Result<delta::FetchCount> {
    // Room is asked for the whole unpacked version and the chunks to fetch: 900 MB unpacked with
    // 40 MB planned needs 940 MB, and ensureSpace adds the reserve.
    if (auto r = ensureSpace(record, m.Version, unpacked + static_cast<std::uint64_t>(planned)); !r) return failure(r.error());
    Fetcher f = fetcher();
    progress p{f.Progress, planned, 0};
    auto got =
        delta::fetchChunks(scope, f, fetched.store, wants, job.chunkDir, [&](std::int64_t n) { p.write(static_cast<std::size_t>(n)); });
    if (got) {
      // The caller's count grows only when the fetch succeeds, and it is added to, not replaced.
      bytes += got->bytes;
      stage("unpacking");
    }
    return got;
  };
  // Reading what the installed versions hold stays in the checking stage;
  // fetching shows its bytes, and making the files is unpacking.
  auto made = delta::assemble(scope, job);
  if (!made) return failure(made.error());
  logf("{} {} was {} from {} fetched in {} {} and {} already on this computer.", name(), m.Version, repairing ? "repaired" : "made",
       humanBytes(made->fetchedBytes), made->fetchedChunks, made->fetchedChunks == 1 ? "chunk" : "chunks", humanBytes(made->reusedBytes));
  return made->record;
}

}  // namespace tessaron::launcher
