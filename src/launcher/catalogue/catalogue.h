// The signed catalogue of games: its format, its rules, and opening one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "launcher/release/keys.h"

namespace tessaron::launcher {

struct Art {
  std::string URL;
  std::int64_t Size = 0;
  std::string SHA256;
  template <class F>
  void fields(F&& f) {
    f("url", URL);
    f("size", Size);
    f("sha256", SHA256);
  }
};

struct News {
  std::int64_t V = 0;
  std::string Title;
  std::string URL;
  template <class F>
  void fields(F&& f) {
    f("v", V);
    f("title", Title);
    f("url", URL);
  }
  Status validate() const;
};

struct Game {
  std::string ID;
  std::string Name;
  std::string Summary;
  std::string Access;  // "free" or "paid"
  std::string ProductID;
  std::string Price;
  std::string Channel;
  std::string ReleaseURL;
  std::string KeyID;
  std::map<std::string, launcher::Art> Art;
  std::optional<launcher::News> News;
  template <class F>
  void fields(F&& f) {
    f("id", ID);
    f("name", Name);
    f("summary", Summary);
    f("access", Access);
    f("product_id", ProductID);
    f("price", Price);
    f("channel", Channel);
    f("release_url", ReleaseURL);
    f("key_id", KeyID);
    f("art", Art);
    f("news", News);
  }
  // The failure's text is only the detail ("name", "art cover: size").
  Status validate() const;
};

struct Catalogue {
  std::int64_t Format = 0;
  std::uint64_t Sequence = 0;
  std::string Created;
  std::vector<Game> Games;
  std::string raw;  // the payload exactly as signed
  template <class F>
  void fields(F&& f) {
    f("format", Format);
    f("sequence", Sequence);
    f("created", Created);
    f("games", Games);
  }
  Status Validate() const;
  const Game* Find(std::string_view id) const;
};

// Opens a catalogue envelope against the keys and checks every rule.
Result<Catalogue> VerifyCatalogue(std::string_view data, const Keys& keys);

}  // namespace tessaron::launcher
