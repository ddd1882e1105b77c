// Checking that an install fits on the disk before it starts, and the words
// for a disk that is full.
#include <fmt/format.h>

#include "launcher/engine/launcher.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"

namespace tessaron::launcher {

Error Launcher::noSpace(const State& record, const std::string& version, std::uint64_t need, std::optional<Error> cause,
                        const Words& forWhat) const {
  std::string dir = filesDir(record);
  auto free = FreeSpace ? FreeSpace(dir) : platform::freeSpace(dir);
  std::uint64_t have = free ? *free : 0;
  std::string detail = fmt::format("{} needs {} bytes and {} kept free in {}, {} are free", name(), need, kDiskReserve, dir, have);
  Error inner = cause ? Error::wrap(fmt::format("{} ({}): {}", ErrNoSpace.text(), detail, cause->text()), ErrNoSpace)
                      : withDetail(ErrNoSpace, detail);
  return Error::said(sayf("There isn't enough free space to install {} {}: it needs {}{}, the launcher keeps {} free besides, "
                          "and {} is free. Free some space, then try again.",
                          name(), version, humanBytes(static_cast<std::int64_t>(need)), forWhat,
                          humanBytes(static_cast<std::int64_t>(kDiskReserve)), humanBytes(static_cast<std::int64_t>(have))),
                     inner);
}

Status Launcher::ensureSpace(const State& record, const std::string& version, std::uint64_t need, const Words& forWhat) const {
  std::string dir = filesDir(record);
  auto free = FreeSpace ? FreeSpace(dir) : platform::freeSpace(dir);
  // When the system can't tell, the install goes ahead; a full disk is still
  // caught when a write fails.
  if (!free || *free >= need + kDiskReserve) return {};
  return failure(noSpace(record, version, need, std::nullopt, forWhat));
}

}  // namespace tessaron::launcher
