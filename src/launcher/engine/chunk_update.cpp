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
#include "launcher/delta/index_stream.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "launcher/engine/store_install.h"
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

KeptIndexes Launcher::keptIndexes(const State& record) const {
  auto kept = [&](const std::optional<Install>& v) {
    std::string path = v ? keptIndexPath(v->Sequence) : "";
    return !path.empty() && platform::exists(path) ? path : std::string();
  };
  return {kept(record.Previous), kept(record.Current)};
}

std::string Launcher::chunkDir(const State& record) const { return platform::joinPath(downloadsDir(record), "chunks"); }

Result<std::string> Launcher::chunkIndexFile(const Scope& scope, const State& record, std::uint64_t sequence, const URL& address,
                                             const delta::IndexRef& ref) {
  // The index kept at install, when it is the one the release names: a
  // repair needs no request for it.
  std::string kept = keptIndexPath(sequence);
  if (auto facts = platform::fileFacts(kept); facts && facts->regular && facts->size == ref.Size)
    if (auto sum = fileSHA256(kept); sum && *sum == ref.SHA256) return kept;
  // Fetched into a file with the package's resume and retries: a large
  // game's index is never held whole.
  std::string downloads = downloadsDir(record);
  if (auto r = platform::makeDirs(downloads, 0755); !r) return failure(r.error());
  std::string dest = platform::joinPath(downloads, ref.SHA256 + ".index");
  if (auto facts = platform::fileFacts(dest); facts && facts->regular && facts->size == ref.Size)
    if (auto sum = fileSHA256(dest); sum && *sum == ref.SHA256) return dest;
  Package asked;
  asked.URL = address.text;
  asked.Size = ref.Size;
  asked.SHA256 = ref.SHA256;
  Fetcher f = fetcher();
  f.Progress = nullptr;
  if (auto r = f.download(scope, address.text, dest + ".part", dest, asked); !r) {
    std::error_code ec;
    fs::remove(platform::fsPath(dest + ".part"), ec);
    if (is(r.error(), ErrSizeMismatch))
      return failure(Error::make(fmt::format("the chunk index is larger than the {} bytes the release names", ref.Size)));
    if (is(r.error(), ErrHashMismatch)) return failure(Error::make("the chunk index is not the one the release names"));
    return failure(r.error());
  }
  return dest;
}

Result<Launcher::FetchedIndex> Launcher::fetchChunkIndex(const Scope& scope, const State& record, std::uint64_t sequence,
                                                         const Package& pkg) {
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
  auto path = chunkIndexFile(scope, record, sequence, *indexURL, **ref);
  if (!path) return failure(path.error());
  // Read once whole, as a stream, to hold it to the package before anything is built on it.
  delta::IndexVisitor nothing;
  auto head = delta::streamIndex(scope, *path, pkg, nothing);
  if (!head) return failure(head.error());
  // A store of packs needs no folder of loose chunks.
  auto store = resolveURL(indexURL->text, head->Store.empty() && head->Packs ? head->Packs->Store : head->Store);
  if (!store || originOf(*store) != originOf(*indexURL)) return failure(Error::make("the chunk store is not where its index is"));
  std::optional<URL> patches;
  if (head->PatchStore) {
    auto p = resolveURL(indexURL->text, *head->PatchStore);
    if (!p || originOf(*p) != originOf(*indexURL)) return failure(Error::make("the chunk store's patches are not where its index is"));
    patches = *p;
  }
  std::optional<URL> packs;
  std::optional<delta::PackSet> packSet;
  if (head->Packs) {
    auto p = resolveURL(indexURL->text, head->Packs->Store);
    if (!p || originOf(*p) != originOf(*indexURL)) return failure(Error::make("the chunk store's packs are not where its index is"));
    packs = *p;
    packSet = std::move(head->Packs);
  }
  return FetchedIndex{*path, *store, patches, packs, std::move(packSet)};
}

Result<InstallRecord> Launcher::installFromChunks(const Scope& scope, const State& record, const Manifest& m, const Package& pkg,
                                                  const FetchedIndex& fetched, const std::string& staging, bool moveCurrent,
                                                  std::int64_t& bytes, ChunkExtras* extras) {
  delta::AssembleJob job;
  job.indexPath = fetched.path;
  job.package = pkg;
  job.head.Version = m.Version;
  job.head.Sequence = m.Sequence;
  job.head.Package = pkg.SHA256;
  job.staging = staging;
  job.chunkDir = chunkDir(record);
  std::string versions = versionsDir(record);
  const bool firstInstall = !record.Current && !record.Previous;
  bool first = true;
  for (const auto& v : {record.Current, record.Previous}) {
    if (!v) continue;
    std::string dir = platform::joinPath(versions, v->Dir);
    auto rec = ReadInstall(dir);
    if (!rec) continue;
    // A kept index only places chunks; every byte read through it is checked.
    std::string kept = keptIndexPath(v->Sequence);
    delta::Seed seed{dir, std::move(*rec), platform::exists(kept) ? kept : "", first, first && moveCurrent};
    job.seeds.push_back(std::move(seed));
    first = false;
  }
  if (extras) {
    for (const auto& seed : extras->seeds) job.seeds.push_back(seed);
    job.beforeMove = extras->beforeMove;
    job.checked = extras->checked;
    job.passedOver = extras->passedOver;
  }
  // What a stopped install left in the versions folder (files it put
  // together, files moved back since, a file it was writing): taken where
  // their bytes are right. Never a version a game still plays from.
  auto playing = RunningGames(Root).inUse();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::fsPath(versions), ec)) {
    std::string name = platform::fsText(entry.path().filename());
    std::string dir = platform::fsText(entry.path());
    std::error_code tc;
    if (!entry.is_directory(tc) || entry.is_symlink(tc) || dir == staging || playing.contains(name)) continue;
    if ((record.Current && record.Current->Dir == name) || (record.Previous && record.Previous->Dir == name)) continue;
    job.seeds.push_back({dir, {}, "", true, true, true});
  }
  const bool repairing = record.Current && record.Current->Sequence == m.Sequence;
  // What earlier attempts at this install fetched counts too.
  const std::int64_t before = delta::readFetchedCount(job.chunkDir);
  std::int64_t fetchedNow = 0, requests = 0;
  delta::Plan planned;
  job.planned = [&](const delta::Plan& plan) -> Status {
    planned = plan;
    if (extras && extras->planned)
      if (auto r = extras->planned(plan); !r) return r;
    // Room for what changes: the files put together (and copied) beside
    // what is moved, the largest changed file beside its earlier self, what
    // the earlier selves keep, and the chunks of two batches at a time.
    auto need = static_cast<std::uint64_t>(plan.written + plan.largest + plan.kept + plan.batch);
    logf("Making {} {} needs {} of room for what changes.", name(), m.Version, humanBytes(static_cast<std::int64_t>(need)));
    if (auto r = ensureSpace(record, m.Version, need, say(" for what changes")); !r) return failure(r.error());
    if (plan.chunks == 0) return {};
    Event e;
    e.Stage = "downloading";
    e.Total = plan.bytes;
    auto game = arg("game", name()), version = arg("version", m.Version), size = arg("size", humanBytes(plan.bytes));
    auto whole = arg("whole", humanBytes(pkg.Size));
    const auto n = static_cast<std::int64_t>(plan.chunks);
    if (firstInstall)
      e.Message =
          sayN("Installing {game} {version} from its store: {size} in {n} chunk (the package is {whole}).",
               "Installing {game} {version} from its store: {size} in {n} chunks (the package is {whole}).", n, game, version, size, whole);
    else if (repairing)
      e.Message = sayN("Fetching what is missing or damaged in {game} {version}: {size} in {n} chunk, not the whole {whole}.",
                       "Fetching what is missing or damaged in {game} {version}: {size} in {n} chunks, not the whole {whole}.", n, game,
                       version, size, whole);
    else
      e.Message =
          sayN("Fetching what changed in {game} {version}: {size} in {n} chunk, not the whole {whole}.",
               "Fetching what changed in {game} {version}: {size} in {n} chunks, not the whole {whole}.", n, game, version, size, whole);
    if (extras && extras->fromCopy)
      e.Message = sayN("Fetching what the copy lacks of {game} {version}: {size} in {n} chunk.",
                       "Fetching what the copy lacks of {game} {version}: {size} in {n} chunks.", n, game, version, size);
    emit(std::move(e));
    return {};
  };
  Fetcher f = fetcher();
  progress p{f.Progress, 0, 0};
  std::int64_t noted = 0;
  // Called from the assembly's fetching thread, one batch at a time.
  job.fetch = [&](const Scope& sc, const std::vector<delta::ChunkWant>& wants, const delta::BaseFunc& base) -> Result<delta::FetchCount> {
    // The plan counts each chunk's stored bytes; runs of packs fetch small
    // gaps through as well.
    std::int64_t own = 0;
    for (const auto& w : wants) own += w.From.empty() ? w.Stored : w.PatchStored;
    p.total = std::max(p.total, planned.bytes) + std::max<std::int64_t>(0, delta::bytesToFetch(wants) - own);
    const auto* packList = fetched.packSet ? &fetched.packSet->List : nullptr;
    auto got = delta::fetchChunks(sc, f, delta::ChunkSource{fetched.store, fetched.patches, base, fetched.packs, packList}, wants,
                                  job.chunkDir, [&](std::int64_t n) {
                                    p.write(static_cast<std::size_t>(n));
                                    fetchedNow += n;
                                    if (fetchedNow - noted >= (64 << 10)) {
                                      delta::writeFetchedCount(job.chunkDir, before + fetchedNow);
                                      noted = fetchedNow;
                                    }
                                  });
    delta::writeFetchedCount(job.chunkDir, before + fetchedNow);
    if (got) requests += got->requests;
    // Making the last batch's files is all that is left.
    if (got && p.done >= p.total) stage("unpacking");
    return got;
  };
  // Reading what the installed versions hold stays in the checking stage;
  // fetching shows its bytes, and making the files is unpacking.
  auto made = delta::assemble(scope, job);
  bytes += before + fetchedNow;
  if (!made) return failure(made.error());
  if (extras) {
    extras->made = *made;
    return job.head;
  }
  const std::int64_t chunks = made->fetchedChunks + made->keptChunks;
  Words asked = requests > 0 ? sayN(" ({n} request)", " ({n} requests)", requests) : Words(std::string());
  auto game = arg("game", name()), version = arg("version", m.Version), size = arg("size", humanBytes(before + fetchedNow));
  auto kept = arg("kept", humanBytes(made->reusedBytes));
  if (firstInstall)
    logf(sayN("{game} {version} was made from {size} fetched in {n} chunk{requests}.",
              "{game} {version} was made from {size} fetched in {n} chunks{requests}.", chunks, game, version, size,
              arg("requests", asked)));
  else if (repairing)
    logf(sayN("{game} {version} was repaired from {size} fetched in {n} chunk{requests} and {kept} already on this computer.",
              "{game} {version} was repaired from {size} fetched in {n} chunks{requests} and {kept} already on this computer.", chunks,
              game, version, size, arg("requests", asked), kept));
  else
    logf(sayN("{game} {version} was made from {size} fetched in {n} chunk{requests} and {kept} already on this computer.",
              "{game} {version} was made from {size} fetched in {n} chunks{requests} and {kept} already on this computer.", chunks, game,
              version, size, arg("requests", asked), kept));
  return job.head;
}

}  // namespace tessaron::launcher
