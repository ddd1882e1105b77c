// A window for the bridge's tests: it keeps every bound call, every pushed
// message and every frame list it was given, and calls the bindings as the
// page would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "window/view.h"

namespace tessaron::window {

using Json = nlohmann::json;

// Records what the code under test does to a window and lets a test act as the page. Bindings
// given to Bind() are kept by name and run by call(); scripts sent to Eval() are stored whole and,
// when they call the page's receive function, also parsed as messages. states(), events() and
// waitState() pick from those messages. One mutex guards the bindings and the recordings, and
// Eval() wakes a test blocked in waitState(). FramingView adds the frame lists, kept under the
// same mutex, and a settable `active` flag.
class RecordingView : public View {
 public:
  Status Bind(const std::string& name, BindFunc fn) override {
    std::lock_guard g(mu_);
    if (bindings_.contains(name)) return failure(Error::make(name + " is bound already"));
    if (name == failBinding) return failure(Error::make("the page is gone"));
    // Reached only when the binding succeeds, so names() lists the successful ones in the order
    // they were made.
    names_.push_back(name);
    bindings_[name] = std::move(fn);
    return {};
  }
  void Ended(std::function<void(const std::string&)>) override {}
  void Eval(const std::string& script) override {
    static const std::string head = "window.morvale && window.morvale.receive(";
    std::lock_guard g(mu_);
    scripts_.push_back(script);
    // The text between the head and the last bracket is the message: a script ending in
    // `receive({"type":"state"})` yields {"type":"state"}. A script of another shape shows up in
    // scripts() alone.
    if (script.starts_with(head) && script.ends_with(")"))
      messages_.push_back(Json::parse(script.substr(head.size(), script.size() - head.size() - 1)));
    cv_.notify_all();
  }
  Status Guard(std::function<void(const Navigation&)> fn) override {
    guard = std::move(fn);
    return {};
  }
  Status Reload() override { return {}; }
  Status Show(const std::string&) override { return {}; }

  // Calls a binding with raw JSON arguments: the answer's JSON, or the failed call's text.
  Result<Json> call(const std::string& name, const std::vector<std::string>& args = {}) {
    BindFunc fn;
    {
      std::lock_guard g(mu_);
      // Copied out so that it runs without mu_: a binding that pushes a message comes back through
      // Eval(), which locks the same non-recursive mutex. For a name that was not bound, at()
      // throws.
      fn = bindings_.at(name);
    }
    auto r = fn(args);
    if (!r) return failure(r.error());
    return Json::parse(*r);
  }

  std::vector<std::string> names() const {
    std::lock_guard g(mu_);
    return names_;
  }
  std::vector<Json> messages() const {
    std::lock_guard g(mu_);
    return messages_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard g(mu_);
    return scripts_;
  }
  std::vector<Json> states() const {
    std::vector<Json> out;
    for (const auto& m : messages())
      if (m["type"] == "state") out.push_back(m["state"]);
    return out;
  }
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& m : messages())
      if (m["type"] == "event") out.push_back(m["event"]);
    return out;
  }
  Json lastState() const {
    auto s = states();
    return s.empty() ? Json() : s.back();
  }
  // Waits until a pushed state passes `pred`; answers it, or null after `patience`.
  Json waitState(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::unique_lock g(mu_);
    // Starts at the oldest message kept, so a state pushed before this call counts too; call
    // forget() first to wait for a fresh one. Living outside the lambda, the position survives
    // wake-ups and no message is tested twice.
    std::size_t seen = 0;
    Json found;
    // `pred` runs with mu_ held, so it must not call this view's recording methods.
    cv_.wait_for(g, patience, [&] {
      for (; seen < messages_.size(); ++seen)
        if (messages_[seen]["type"] == "state" && pred(messages_[seen]["state"])) {
          found = messages_[seen]["state"];
          return true;
        }
      return false;
    });
    return found;
  }
  void forget() {
    std::lock_guard g(mu_);
    messages_.clear();
    scripts_.clear();
  }

  std::function<void(const Navigation&)> guard;
  std::string failBinding;

 protected:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, BindFunc> bindings_;
  std::vector<std::string> names_;
  std::vector<std::string> scripts_;
  std::vector<Json> messages_;
};

// A window that draws its own title bar and can frame the checkout provider's pages.
class FramingView : public RecordingView, public TitleBar, public Framer {
 public:
  Status Frames(const std::vector<std::string>& hosts) override {
    std::lock_guard g(mu_);
    // Recorded before the refusal, so frames() lists refused calls too.
    frames_.push_back(hosts);
    if (refuseFrames) return failure(Error::make("frames are off"));
    return {};
  }
  std::vector<std::vector<std::string>> frames() const {
    std::lock_guard g(mu_);
    return frames_;
  }
  // The type needs its namespace: inside this class plain WindowState names the method below.
  window::WindowState CurrentWindowState() override {
    window::WindowState w;
    w.active = active;
    return w;
  }
  std::string Frame() override { return "linux"; }
  void TitleRegions(double, const std::vector<Rect>&) override {}
  Status WindowAction(const std::string&) override { return {}; }
  void WindowState(std::function<void(const window::WindowState&)>) override {}

  bool refuseFrames = false;
  std::atomic<bool> active{false};  // the window is in front

 private:
  std::vector<std::vector<std::string>> frames_;
};

}  // namespace tessaron::window
