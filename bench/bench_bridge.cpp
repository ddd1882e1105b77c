// The window's bridge under load: the page state of a 50-game catalogue built
// and encoded, and a burst of download events reaching the view from several
// engine threads, with the longest time the bridge's lock was held.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tools/publish/key_file.h"
#include "tools/publish/release_builder.h"
#include "window/bridge.h"

using namespace tessaron;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Takes the window's place: it accepts whatever the bridge asks and adds up the scripts it is
// handed. The counters are atomic because Eval may be entered from several threads at once;
// relaxed order is enough, since they are plain totals that guard no other data.
class CountingView final : public window::View {
 public:
  Status Bind(const std::string&, window::BindFunc) override { return {}; }
  void Ended(std::function<void(const std::string&)>) override {}
  void Eval(const std::string& script) override {
    count.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(script.size(), std::memory_order_relaxed);
  }
  Status Guard(std::function<void(const window::Navigation&)>) override { return {}; }
  Status Reload() override { return {}; }
  Status Show(const std::string&) override { return {}; }
  std::atomic<std::size_t> count{0}, bytes{0};
};

// Entry 0 is the free game morvale; after it, odd numbers are paid and even ones free. Number 3
// becomes game_3 with product_id pro_3 and a price, while number 4 has neither field. Doubled
// braces are fmt's way to write one.
std::string catalogue(int games) {
  std::string s = R"({"format":1,"sequence":12,"games":[)";
  for (int i = 0; i < games; ++i) {
    std::string id = i == 0 ? "morvale" : fmt::format("game_{}", i);
    bool paid = i % 2 == 1;
    if (i) s += ",";
    s += fmt::format(
        R"({{"id":"{}","name":"Game number {}","summary":"A world of islands & <caves>, number {}.","access":"{}",{}"channel":"alpha",)"
        R"("release_url":"games/{}/release.json","key_id":"bench-1","news":{{"v":1,"title":"What's new in {}","url":"https://www.tessaron.example/news/{}"}}}})",
        id, i, i, paid ? "paid" : "free", paid ? fmt::format(R"("product_id":"pro_{}","price":"9 EUR",)", i) : "", id, i, id);
  }
  return s + "]}";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  fs::path dir = fs::temp_directory_path() / fmt::format("bench-bridge-{}", ::getpid());
  fs::create_directories(dir / "root");
  auto key = publish::generateKey("bench-1", dir / "bench.key");
  if (!key) return fmt::print(stderr, "{}\n", key.error().text()), 1;
  auto signed_ = publish::signCatalogue(catalogue(50), *key, 2);
  if (!signed_) return fmt::print(stderr, "{}\n", signed_.error().text()), 1;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the bridge looks for it.
  std::ofstream(dir / "root/catalogue.json") << *signed_;

  window::Options o;
  o.Launcher.Root = dir / "root";
  o.Launcher.CatalogueURL = "http://127.0.0.1:1/catalogue.json";  // nothing listens: the kept list, offline
  o.Launcher.ManifestURL = "http://127.0.0.1:1/alpha/release.json";
  o.Launcher.Keys = {{key->id, key->publicKey}};
  o.Launcher.Retries = 1;
  o.Launcher.RetryDelay = std::chrono::milliseconds(1);
  o.Account = std::make_shared<launcher::Account>();
  o.Account->Hub = "http://127.0.0.1:1";
  o.Account->Root = dir / "data";
  o.Build = 5;
  auto view = std::make_shared<CountingView>();
  auto bridge = window::Bridge::New(Scope(), std::move(o));
  if (auto r = bridge->Attach(view); !r) return fmt::print(stderr, "{}\n", r.error().text()), 1;
  // Timing must not start on a half-filled state, so the loop below polls until loading is over
  // and 50 games are there. That 50 has to match the count given to catalogue, or the wait doesn't
  // end.
  bridge->read(false);
  while (bridge->State().loading || bridge->State().games.size() != 50) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<double> times;
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    std::string json = window::encode(bridge->State());
    times.push_back(ms(Clock::now() - t0));
    size = json.size();
  }
  // Sorted, the figures can be read by position: with 500 runs the median is times[250], p99 is
  // times[495] and the worst is times[499].
  std::sort(times.begin(), times.end());
  fmt::print("page state of 50 games built and encoded ({} bytes): median {:.3f} ms, p99 {:.3f} ms, worst {:.3f} ms (target under 2 ms)\n",
             size, times[times.size() / 2], times[times.size() * 99 / 100], times.back());

  // The burst: engine threads report download progress, alone and then while
  // the page keeps asking for the state.
  constexpr int kEvents = 10000, kThreads = 4;
  bool allReached = true;
  for (bool reading : {false, true}) {
    // The second round must not inherit the first one's longest hold; the view's count runs on
    // instead, so each round subtracts where it began.
    bridge->resetLongestHold();
    std::size_t before = view->count.load();
    std::atomic<bool> bursting{true};
    // In the first round reading is false, so this thread ends at once and the same join serves
    // both rounds.
    std::thread reader([&] {
      while (reading && bursting.load()) bridge->State();
    });
    auto t0 = Clock::now();
    std::vector<std::thread> engines;
    for (int t = 0; t < kThreads; ++t)
      engines.emplace_back([&, t] {
        launcher::Event e;
        e.Game = fmt::format("game_{}", t);
        e.Op = "install";
        e.Stage = "downloading";
        e.Version = "1.0";
        e.Total = 1 << 30;
        // 10000 events over 4 threads are 2500 each; kEvents has to divide evenly, or the total
        // checked below can't be met.
        for (int i = 0; i < kEvents / kThreads; ++i) {
          e.Done = static_cast<std::int64_t>(i) * 4096;
          bridge->event(e);
        }
      });
    for (auto& t : engines) t.join();
    auto took = Clock::now() - t0;
    // Cleared before the join, since the reader loops until it sees this; the time is already
    // taken, so its last pass isn't counted.
    bursting = false;
    reader.join();
    std::size_t reached = view->count.load() - before;
    // Wants as many scripts as events by the time the engine threads are joined; a merged or
    // dropped event turns the exit code to 1.
    allReached = allReached && reached == static_cast<std::size_t>(kEvents);
    fmt::print(
        "download burst{}: {} events reached the view in {:.1f} ms, {:.0f} events per second; longest hold of the bridge's lock {:.3f} "
        "ms\n",
        reading ? " while the page reads the state" : "", reached, ms(took), reached / std::chrono::duration<double>(took).count(),
        ms(bridge->longestHold()));
  }
  bridge->Close();
  fs::remove_all(dir);
  return allReached ? 0 : 1;
}
