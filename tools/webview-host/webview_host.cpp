// tessaron-webview-host: the launcher's window host on its own, for tests and
// benchmarks. It opens the window with the page in PAGE_FILE and binds:
//   echo(...)        answers its arguments as a list
//   fail(...)        fails with "it failed on purpose"
//   wait(ms, value)  answers `value` after `ms` milliseconds
//   report(...)      prints "report ARGS" (its arguments as a JSON list)
//   windowAction(w)  asks the window for the title bar action `w`
// and prints what the host reports: "refused KIND URL", "ended WORDS",
// "state JSON". Commands are lines on standard input, fields separated by a tab:
//   html FILE [FIRST] | navigate URL | reload | eval SCRIPT | frames HOST,... | title TEXT | choose TITLE | close
// (html with FIRST loads that file this once and keeps FILE for a reload)
// each answered by "ok" or "failed: WHY"; the folder chooser's answer comes
// later, as "chosen FOLDER" or "chosen (nothing)". It prints "ready" once the page is
// loading and "closed" when the window is gone; a window that can't open ends
// it with 1 and the reason on standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/web_view_start.h"
#include "common/json.h"

namespace {

using tessaron::Result;
using tessaron::Status;
namespace webview = tessaron::webview;

std::mutex outMu;

void say(const std::string& text) {
  std::lock_guard g(outMu);
  std::string line = text + "\n";
  if (::write(1, line.data(), line.size()) < 0) std::perror("write");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joined(const std::vector<std::string>& params) {
  std::string out = "[";
  for (std::size_t i = 0; i < params.size(); ++i) out += (i ? "," : "") + params[i];
  return out + "]";
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

void bindAll(webview::WebView& view) {
  auto must = [](Status s) {
    if (!s) say("failed: " + s.error().text());
  };
  must(view.Bind("echo", [](const std::vector<std::string>& p) -> Result<nlohmann::json> { return nlohmann::json::parse(joined(p)); }));
  must(view.Bind("fail", [](const std::vector<std::string>&) -> Result<nlohmann::json> {
    return tessaron::failure(tessaron::Error::make("it failed on purpose"));
  }));
  must(view.Bind("wait", [](const std::vector<std::string>& p) -> Result<nlohmann::json> {
    int ms = p.empty() ? 0 : nlohmann::json::parse(p[0]).get<int>();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return p.size() > 1 ? nlohmann::json::parse(p[1]) : nlohmann::json();
  }));
  must(view.Bind("report", [](const std::vector<std::string>& p) -> Result<nlohmann::json> {
    say("report " + joined(p));
    return nlohmann::json();
  }));
  must(view.Bind("windowAction", [&view](const std::vector<std::string>& p) -> Result<nlohmann::json> {
    std::string word = p.empty() ? "" : nlohmann::json::parse(p[0]).get<std::string>();
    auto done = view.WindowAction(word);
    if (!done) return tessaron::failure(done.error());
    return nlohmann::json();
  }));
}

std::string kindName(webview::Kind k) {
  switch (k) {
    case webview::Kind::KindClick:
      return "click";
    case webview::Kind::KindNewWindow:
      return "new-window";
    case webview::Kind::KindFrame:
      return "frame";
    default:
      return "navigation";
  }
}

std::string answer(const Status& s) { return s ? "ok" : "failed: " + s.error().text(); }

void commands(webview::WebView& view) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto f = fields(line);
    const std::string& cmd = f[0];
    std::string arg = f.size() > 1 ? f[1] : "";
    if (cmd == "html") {
      if (f.size() > 2)
        say(answer(view.SetHTML(readFile(arg), readFile(f[2]))));
      else
        say(answer(view.SetHTML(readFile(arg))));
    } else if (cmd == "navigate") {
      say(answer(view.Navigate(arg)));
    } else if (cmd == "reload") {
      say(answer(view.Reload()));
    } else if (cmd == "eval") {
      view.Eval(arg);
      say("ok");
    } else if (cmd == "frames") {
      std::vector<std::string> hosts;
      std::stringstream s(arg);
      for (std::string h; std::getline(s, h, ',');) hosts.push_back(h);
      say(answer(view.Frames(hosts)));
    } else if (cmd == "title") {
      say(answer(view.SetTitle(arg)));
    } else if (cmd == "choose") {
      say(answer(view.ChooseFolder(arg, [](std::optional<std::string> folder) { say("chosen " + folder.value_or("(nothing)")); })));
    } else if (cmd == "close") {
      view.Terminate();
      return;
    } else {
      say("failed: no command " + cmd);
    }
  }
  view.Terminate();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tessaron-webview-host DATA_FOLDER PAGE_FILE\n");
    return 2;
  }
  auto view = tessaron::app::openWebView(argv[1], getenv("TESSARON_WEBVIEW_DEBUG") != nullptr);
  if (!view) {
    std::fprintf(stderr, "%s\n", view.error().text().c_str());
    return 1;
  }
  webview::WebView& v = **view;
  v.Guard([](const webview::Navigation& n) { say("refused " + kindName(n.kind) + " " + n.URL); });
  v.Ended([](webview::EndReason r) { say("ended " + webview::String(r)); });
  v.WindowState([](const webview::WindowState& s) { say("state " + webview::stateJSON(s)); });
  bindAll(v);
  (void)v.SetTitle("Tessaron Launcher");
  if (auto loaded = v.SetHTML(readFile(argv[2])); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
    return 1;
  }
  say("ready");
  std::thread input([&v] { commands(v); });
  input.detach();
  auto ran = v.Run();
  say(ran ? "closed" : "failed: " + ran.error().text());
  v.Destroy();
  std::fflush(stdout);
  _exit(0);
}
