// The web view host presented as what the window start-up and the bridge need
// of a window: its own operations, and the bridge's View with the title bar
// and frame abilities.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "webview/web_view.h"
#include "window/view.h"

namespace tessaron::app {

class SystemView final : public window::View, public window::TitleBar, public window::Framer, public window::FolderChooser {
 public:
  explicit SystemView(std::unique_ptr<webview::WebView> host);

  // The window's own operations.
  // `first`: loaded this once in place of `html`, which a Reload loads.
  Status SetHTML(const std::string& html, const std::optional<std::string>& first = std::nullopt);
  Status SetTitle(const std::string& title);
  // With `minimum`, the smallest size the player may give the window;
  // otherwise its size, resizable and maximisable.
  Status SetSize(int width, int height, bool minimum);
  Status Run();
  void Terminate();
  void Destroy();
  const std::string& Runtime() const;

  // The bridge's view.
  Status Bind(const std::string& name, window::BindFunc fn) override;
  void Ended(std::function<void(const std::string& why)> fn) override;
  void Eval(const std::string& script) override;
  Status Guard(std::function<void(const window::Navigation&)> fn) override;
  Status Reload() override;
  Status Show(const std::string& html) override;

  // The page's title bar.
  window::WindowState CurrentWindowState() override;
  std::string Frame() override;
  void TitleRegions(double barHeight, const std::vector<window::Rect>& regions) override;
  Status WindowAction(const std::string& action) override;
  // Brings the window to the front (another start asked); false when it is gone.
  bool Present();
  void WindowState(std::function<void(const window::WindowState&)> fn) override;

  // The checkout provider's frames.
  Status Frames(const std::vector<std::string>& hosts) override;
  bool ChooseFolder(const std::string& title, std::function<void(std::optional<std::string>)> chosen) override;

 private:
  std::unique_ptr<webview::WebView> host_;
};

}  // namespace tessaron::app
