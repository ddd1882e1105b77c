/*
 * Turns a signed envelope into a Catalogue that has passed all the rules here, or into an error
 * saying which one failed. VerifyCatalogue opens the envelope with the keys, parses the payload it
 * yields, and has Validate check the whole list and then each game. The per-game checks return a
 * bare detail, to which Validate adds the game's index and ErrCatalogueMalformed. The payload's
 * exact bytes stay with the result so that two catalogues can be compared later.
 */
#include "launcher/catalogue/catalogue.h"

#include <fmt/format.h>

#include <set>

#include "common/json.h"
#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/release/address.h"
#include "launcher/release/envelope.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

namespace {

Error broken(std::string text) { return Error::make(std::move(text)); }

// An address the parser accepts, of 1 to 500 bytes (absolute or relative).
bool wellFormed(const std::string& s) {
  if (s.empty() || s.size() > 500) return false;
  // The base is there so that a relative address can be resolved too; nothing is fetched from it.
  return static_cast<bool>(resolveURL("https://catalogue.invalid/", s));
}

}  // namespace

Status News::validate() const {
  // News of another version passes unchecked, so it doesn't spoil the whole catalogue; newsAddress
  // refuses to show it.
  if (V != 1) return {};
  if (Title.empty() || !shortText(Title, 80) || spaceAtEnds(Title)) return failure(broken("news title"));
  if (!wellFormed(URL)) return failure(broken("news url"));
  return {};
}

Status Game::validate() const {
  if (!isGameID(ID)) return failure(broken(fmt::format("{} is not a game id", quote(ID))));
  if (Name.empty() || !shortText(Name, 64)) return failure(broken("name"));
  if (!shortText(Summary, 300)) return failure(broken("summary"));
  if (!isChannel(Channel)) return failure(broken("channel"));
  if (!isKeyID(KeyID)) return failure(broken("key_id"));
  if (!wellFormed(ReleaseURL)) return failure(broken("release_url"));
  if (!shortText(Price, 40) || spaceAtEnds(Price)) return failure(broken("price"));
  // A free game may have neither product nor price. A paid one needs a product, but its price may
  // be empty.
  if (Access == "free") {
    if (!ProductID.empty()) return failure(broken("a free game with a product_id"));
    if (!Price.empty()) return failure(broken("a free game with a price"));
  } else if (Access == "paid") {
    if (!isProductID(ProductID)) return failure(broken("a paid game without a product_id"));
  } else {
    return failure(broken(fmt::format("access {} is neither free nor paid", quote(Access))));
  }
  if (News)
    if (auto r = News->validate(); !r) return r;
  if (Art.size() > 8) return failure(broken("too much art"));
  for (const auto& [role, a] : Art) {
    // Roles are held to the same pattern as channel names.
    if (!isChannel(role)) return failure(broken(fmt::format("art role {}", quote(role))));
    if (!wellFormed(a.URL)) return failure(broken(fmt::format("art {}: url", role)));
    // At most 16 MiB, the limit fetchArt applies again.
    if (a.Size < 1 || a.Size > 16777216) return failure(broken(fmt::format("art {}: size", role)));
    if (!isSHA256Hex(a.SHA256)) return failure(broken(fmt::format("art {}: sha256", role)));
  }
  return {};
}

Status Catalogue::Validate() const {
  auto malformed = [](std::string d) { return failure(withDetail(ErrCatalogueMalformed, d)); };
  // Tested before the other rules, so a newer format is reported as too new and not as malformed.
  if (Format > 1) return failure(withDetail(ErrCatalogueTooNew, fmt::format("format {}", Format)));
  if (Format <= 0) return malformed(fmt::format("format {}", Format));
  if (Sequence == 0) return malformed("sequence");
  if (Games.empty() || Games.size() > 50) return malformed(fmt::format("{} games", Games.size()));
  // The count was checked above, so there is a first entry. gameFolder gives this id the root
  // folder itself.
  if (Games[0].ID != "morvale") return malformed(fmt::format("the first game is {}, not morvale", quote(Games[0].ID)));
  std::set<std::string> ids, products;
  for (std::size_t i = 0; i < Games.size(); ++i) {
    const Game& g = Games[i];
    if (auto r = g.validate(); !r) return malformed(fmt::format("game {}: {}", i, r.error().text()));
    if (!ids.insert(g.ID).second) return malformed(fmt::format("game {}: {} is listed twice", i, g.ID));
    // Free games have an empty product, so without the first test a second free game would count
    // as a duplicate.
    if (!g.ProductID.empty() && !products.insert(g.ProductID).second)
      return malformed(fmt::format("game {}: product {} is listed twice", i, g.ProductID));
  }
  return {};
}

// The pointer leads into Games, so it holds only while this catalogue lives and its list is
// unchanged.
const Game* Catalogue::Find(std::string_view id) const {
  for (const Game& g : Games)
    if (g.ID == id) return &g;
  return nullptr;
}

Result<Catalogue> VerifyCatalogue(std::string_view data, const Keys& keys) {
  auto env = openEnvelope(data, keys, kCatalogueDomain, kCatalogueLimit, {ErrCatalogueMalformed, ErrCatalogueKey, ErrCatalogueSignature});
  if (!env) return failure(env.error());
  Catalogue c;
  if (auto r = json::read(env->payload, c); !r) return failure(withDetail(ErrCatalogueMalformed, r.error().text()));
  if (auto r = c.Validate(); !r) return failure(r.error());
  // Moved last, once parsing no longer needs the payload; fetchCatalogue compares it.
  c.raw = std::move(env->payload);
  return c;
}

}  // namespace tessaron::launcher
