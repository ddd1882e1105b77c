/*
 * Lets the bridge and the window start-up drive a web view host through the window interfaces.
 * Most calls pass straight to the host; the rest translate between the two sides' types, such as
 * navigations, window states, title bar areas and the answers of bound functions. Callbacks are
 * wrapped so that the bridge's function receives window types while the host deals in its own. The
 * only state is the owned host, which is used without a check and so must not be null.
 */
#include "app/desktop/system_view.h"

#include <nlohmann/json.hpp>

namespace tessaron::app {

namespace {

// Filled by position, so the order must match the fields of window::WindowState; swapped flags
// would still compile.
window::WindowState fromHost(const webview::WindowState& s) { return {s.Maximized, s.FullScreen, s.Active}; }

}  // namespace

SystemView::SystemView(std::unique_ptr<webview::WebView> host) : host_(std::move(host)) {}

Status SystemView::SetHTML(const std::string& html, const std::optional<std::string>& first) { return host_->SetHTML(html, first); }
Status SystemView::SetTitle(const std::string& title) { return host_->SetTitle(title); }
Status SystemView::SetSize(int width, int height, bool minimum) {
  return host_->SetSize(width, height, minimum ? webview::Hint::HintMin : webview::Hint::HintNone);
}
Status SystemView::Run() { return host_->Run(); }
void SystemView::Terminate() { host_->Terminate(); }
void SystemView::Destroy() { host_->Destroy(); }
const std::string& SystemView::Runtime() const { return host_->Runtime(); }

Status SystemView::Bind(const std::string& name, window::BindFunc fn) {
  // The bridge answers JSON text; the host sends a JSON value back.
  return host_->Bind(name, [fn = std::move(fn)](const std::vector<std::string>& params) -> Result<nlohmann::json> {
    auto r = fn(params);
    if (!r) return failure(r.error());
    // With exceptions turned off, bad text gives a discarded value instead of throwing through the
    // host's callback. So `{"a":1}` goes back as an object, while a cut-off `{"a":` becomes the
    // failure below.
    auto value = nlohmann::json::parse(*r, nullptr, false);
    if (value.is_discarded()) return failure(Error::make("the launcher's answer is not JSON"));
    return value;
  });
}

void SystemView::Ended(std::function<void(const std::string& why)> fn) {
  host_->Ended([fn = std::move(fn)](webview::EndReason r) { fn(webview::String(r)); });
}

void SystemView::Eval(const std::string& script) { host_->Eval(script); }

Status SystemView::Guard(std::function<void(const window::Navigation&)> fn) {
  host_->Guard([fn = std::move(fn)](const webview::Navigation& n) {
    window::Navigation nav;
    nav.URL = n.URL;
    // A click and a request for a new window both set Open, and a frame's navigation sets Frame.
    // Any other kind leaves both false, so `fn` sees just its URL.
    nav.Open = n.kind == webview::Kind::KindClick || n.kind == webview::Kind::KindNewWindow;
    nav.Frame = n.kind == webview::Kind::KindFrame;
    fn(nav);
  });
  return {};
}

Status SystemView::Reload() { return host_->Reload(); }
Status SystemView::Show(const std::string& html) { return host_->Show(html); }

window::WindowState SystemView::CurrentWindowState() { return fromHost(host_->CurrentWindowState()); }
std::string SystemView::Frame() { return host_->Frame(); }

void SystemView::TitleRegions(double barHeight, const std::vector<window::Rect>& regions) {
  std::vector<webview::Rect> holes;
  holes.reserve(regions.size());
  // The areas are copied field by field, in the order X, Y, W, H, because the two Rect types are
  // separate.
  for (const auto& r : regions) holes.push_back({r.X, r.Y, r.W, r.H});
  host_->TitleRegions(barHeight, holes);
}

Status SystemView::WindowAction(const std::string& action) { return host_->WindowAction(action); }
bool SystemView::Present() { return host_->Present(); }

// Inside the class the bare name WindowState means this method, so the types need their window::
// and webview:: prefixes.
void SystemView::WindowState(std::function<void(const window::WindowState&)> fn) {
  host_->WindowState([fn = std::move(fn)](const webview::WindowState& s) { fn(fromHost(s)); });
}

Status SystemView::Frames(const std::vector<std::string>& hosts) { return host_->Frames(hosts); }

bool SystemView::ChooseFolder(const std::string& title, std::function<void(std::optional<std::string>)> chosen) {
  // The result tells only whether the host took the request; the folder itself comes through
  // `chosen`, and any detail in the host's answer is dropped.
  return static_cast<bool>(host_->ChooseFolder(title, std::move(chosen)));
}

}  // namespace tessaron::app
