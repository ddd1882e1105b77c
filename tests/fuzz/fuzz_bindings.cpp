// The page's calls on arbitrary arguments: the first byte picks the call, the
// rest is split at NUL bytes into its raw JSON arguments. Every call must
// answer JSON or fail with its own text, and must start nothing on a bridge
// whose list holds a game it can't download.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "window/bindings.h"
#include "window/bridge.h"

using namespace tessaron;

namespace {

class NullView final : public window::View {
 public:
  Status Bind(const std::string&, window::BindFunc) override { return {}; }
  void Ended(std::function<void(const std::string&)>) override {}
  void Eval(const std::string&) override {}
  Status Guard(std::function<void(const window::Navigation&)>) override { return {}; }
  Status Reload() override { return {}; }
  Status Show(const std::string&) override { return {}; }
};

window::Bridge& bridge() {
  static std::unique_ptr<window::Bridge> b = [] {
    auto root = std::filesystem::temp_directory_path() / ("fuzz-bindings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    window::Options o;
    o.Launcher.Root = root;  // no catalogue and no release address: nothing to download
    auto made = window::Bridge::New(Scope(), std::move(o));
    (void)made->Attach(std::make_shared<NullView>());
    made->read(false);
    while (made->State().loading || made->State().games.empty()) std::this_thread::yield();
    return made;
  }();
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& table = window::bindingTable();
  const window::Binding& binding = table[data[0] % table.size()];
  if (binding.name == "morvaleRefresh") return 0;  // reads the list on a thread of its own
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty() && args.size() < 4) {
    auto cut = rest.find('\0');
    args.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  auto answer = binding.call(bridge(), args);
  if (answer) {
    auto parsed = nlohmann::json::parse(*answer, nullptr, false);
    if (parsed.is_discarded()) __builtin_trap();
    if (parsed.contains("started") && binding.name != "morvaleSetFullerLog") __builtin_trap();
  } else if (answer.error().text() != binding.badArgs) {
    __builtin_trap();
  }
  return 0;
}
