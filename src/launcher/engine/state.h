// The state record of a game folder: which version is in use, which one is
// kept to go back to, which releases failed here, and how high release numbers
// have gone under each signing key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "launcher/release/keys.h"

namespace tessaron::launcher {

struct Install {
  std::string Dir;
  std::string Version;
  std::uint64_t Sequence = 0;
  std::string PackageSHA256;
  std::string Exec;
  bool Confirmed = false;
  std::string Key;  // "id:base64" of the release's signing key; empty before keys were recorded

  template <class F>
  void fields(F&& f) {
    f("dir", Dir);
    f("version", Version);
    f("sequence", Sequence);
    f("package_sha256", PackageSHA256);
    f("exec", Exec);
    f("confirmed", Confirmed);
    f("key", Key);
  }
  bool operator==(const Install&) const = default;
};

struct KeySequence {
  std::string KeyID;
  std::string Key;  // standard base64 of the 32-byte public key
  std::uint64_t Sequence = 0;

  template <class F>
  void fields(F&& f) {
    f("key_id", KeyID);
    f("key", Key);
    f("sequence", Sequence);
  }
  bool operator==(const KeySequence&) const = default;
  // The trusted keys hold this very key under this id.
  bool trusted(const Keys& keys) const;
};

// How the last install, update or repair got its files: "chunks" (only what
// the installed versions lacked), "store" (a first install from the chunk
// store) or "package" (the whole package), and the
// bytes that came over the network for it.
struct LastFetch {
  std::string Version;
  std::string Way;
  std::int64_t Bytes = 0;
  std::int64_t PackageSize = 0;
  template <class F>
  void fields(F&& f) {
    f("version", Version);
    f("way", Way);
    f("bytes", Bytes);
    f("package_size", PackageSize);
  }
  bool operator==(const LastFetch&) const = default;
};

struct State {
  std::optional<Install> Current;
  std::optional<Install> Previous;
  std::uint64_t HighestSequence = 0;
  std::vector<std::uint64_t> Bad;
  int Layout = 0;
  std::vector<KeySequence> SequenceKeys;
  std::uint64_t UnkeyedSequence = 0;
  std::optional<LastFetch> Fetched;
  // The folder the player chose for the game (its versions and downloads
  // are in a folder named for the game inside it); empty: the data folder.
  std::string Place;

  template <class F>
  void fields(F&& f) {
    f("current", Current);
    f("previous", Previous);
    f("highest_sequence", HighestSequence);
    f("bad", Bad);
    f("layout", Layout);
    f("sequence_keys", SequenceKeys);
    f("unkeyed_sequence", UnkeyedSequence);
    f("last_fetch", Fetched);
    f("place", Place);
  }
  bool operator==(const State&) const = default;

  // The lowest release number the game still takes by its own history.
  std::uint64_t Floor(const Keys& keys) const;
  // Records a release that passed its checks; answers whether the record changed.
  bool record(const Keys& keys, const std::string& keyID, std::uint64_t sequence);
  bool isBad(std::uint64_t sequence) const;

 private:
  void normalise();
};

// The record's JSON: one member a line, one space of indentation per level.
std::string encodeState(const State& s);

// The build's lowest release number: empty is 0, else a decimal number.
Result<std::uint64_t> ParseMinSequence(std::string_view s);

// "id:base64" for a trusted key, or empty when the keys have no such id.
std::string keyText(const Keys& keys, const std::string& keyID);

}  // namespace tessaron::launcher
