/*
 * Keeps the release numbers a game has seen, so that older releases can be told from newer ones.
 * The highest number is held per signing key, with one more count for numbers that no key entry
 * explains, and the floor counts only keys that are still trusted. Floor and record both settle
 * these counts first through normalise, Floor on a copy so that asking changes nothing.
 */
#include "launcher/engine/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace tessaron::launcher {

bool KeySequence::trusted(const Keys& keys) const {
  auto it = keys.find(KeyID);
  // The key itself must match, not just its id: a new key under an old id doesn't inherit the old
  // one's numbers.
  return it != keys.end() && it->second.size() == 32 && encodeBase64(it->second) == Key;
}

void State::normalise() {
  std::uint64_t m = UnkeyedSequence;
  for (const auto& ks : SequenceKeys) m = std::max(m, ks.Sequence);
  // With HighestSequence 12 and key entries up to 9, the 12 has no key to explain it, so it
  // becomes the unkeyed count and holds the floor whatever keys are trusted. With 9 and 12 the
  // other way round, only HighestSequence rises.
  if (m < HighestSequence) UnkeyedSequence = HighestSequence;
  HighestSequence = std::max(HighestSequence, m);
}

std::uint64_t State::Floor(const Keys& keys) const {
  State copy = *this;
  copy.normalise();
  std::uint64_t floor = copy.UnkeyedSequence;
  for (const auto& ks : copy.SequenceKeys)
    if (ks.trusted(keys)) floor = std::max(floor, ks.Sequence);
  return floor;
}

bool State::record(const Keys& keys, const std::string& keyID, std::uint64_t sequence) {
  auto it = keys.find(keyID);
  // An unknown key id leaves the record untouched.
  if (it == keys.end()) return false;
  normalise();
  int oldLayout = Layout;
  bool raised = HighestSequence < sequence;
  Layout = 2;
  if (raised) HighestSequence = sequence;
  std::string key = encodeBase64(it->second);
  for (auto& ks : SequenceKeys) {
    if (ks.KeyID == keyID && ks.Key == key) {
      // An entry never goes down; moving to layout 2 still counts as a change.
      if (ks.Sequence >= sequence) return raised || oldLayout != 2;
      ks.Sequence = sequence;
      return true;
    }
  }
  SequenceKeys.push_back({keyID, key, sequence});
  return true;
}

bool State::isBad(std::uint64_t sequence) const { return std::find(Bad.begin(), Bad.end(), sequence) != Bad.end(); }

namespace {
nlohmann::ordered_json installJSON(const Install& i) {
  nlohmann::ordered_json j;
  j["dir"] = i.Dir;
  j["version"] = i.Version;
  j["sequence"] = i.Sequence;
  j["package_sha256"] = i.PackageSHA256;
  j["exec"] = i.Exec;
  j["confirmed"] = i.Confirmed;
  if (!i.Key.empty()) j["key"] = i.Key;
  return j;
}
}  // namespace

std::string encodeState(const State& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (s.Current) j["current"] = installJSON(*s.Current);
  if (s.Previous) j["previous"] = installJSON(*s.Previous);
  j["highest_sequence"] = s.HighestSequence;
  if (!s.Bad.empty()) j["bad"] = s.Bad;
  if (s.Layout != 0) j["layout"] = s.Layout;
  if (!s.SequenceKeys.empty()) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& ks : s.SequenceKeys) arr.push_back({{"key_id", ks.KeyID}, {"key", ks.Key}, {"sequence", ks.Sequence}});
    j["sequence_keys"] = std::move(arr);
  }
  if (s.UnkeyedSequence != 0) j["unkeyed_sequence"] = s.UnkeyedSequence;
  if (s.Fetched)
    j["last_fetch"] = {
        {"version", s.Fetched->Version}, {"way", s.Fetched->Way}, {"bytes", s.Fetched->Bytes}, {"package_size", s.Fetched->PackageSize}};
  if (!s.Place.empty()) j["place"] = s.Place;
  // Invalid UTF-8 is written as the replacement character; by default dump would throw.
  return j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::uint64_t> ParseMinSequence(std::string_view s) {
  if (s.empty()) return 0;
  auto v = parseUint64(s);
  if (!v) return failure(Error::make(fmt::format("{} is not a release number", quote(s))));
  return *v;
}

std::string keyText(const Keys& keys, const std::string& keyID) {
  auto it = keys.find(keyID);
  if (it == keys.end()) return {};
  return keyID + ":" + encodeBase64(it->second);
}

}  // namespace tessaron::launcher
