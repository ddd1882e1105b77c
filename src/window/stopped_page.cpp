#include "window/stopped_page.h"

#include <fmt/format.h>

namespace tessaron::window {

namespace {

// Everything the page needs is in it: no file, font or address is loaded,
// and its one script counts down and closes the window through the page's
// own title bar call when that is bound.
constexpr std::string_view kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>Tessaron Launcher</title>
<style>
html,body{{margin:0;height:100%;background:#0a1224;color:#f1f4fa;font:15px/1.5 system-ui,sans-serif}}
body{{display:flex;align-items:center;justify-content:center;-webkit-user-select:none;user-select:none}}
main{{max-width:30em;padding:24px;text-align:center}}
h1{{font-size:20px;font-weight:600;margin:0 0 8px}}
p{{color:#b4bfd3;margin:0 0 20px}}
button{{font:inherit;font-weight:600;color:#2b1903;background:#ffc53d;border:0;border-radius:8px;padding:8px 20px;cursor:pointer}}
button:focus-visible{{outline:2px solid #f1f4fa;outline-offset:3px}}
</style></head>
<body><main role="alert">
<h1>The launcher's page stopped</h1>
<p>It stopped several times in the last minute. It loads again in <span id="left">{0}</span>&nbsp;s.</p>
<button id="close" hidden>Close the launcher</button>
</main>
<script>
(function () {{
  var left = {0}, shown = document.getElementById('left');
  setInterval(function () {{ if (left > 0) shown.textContent = String(--left); }}, 1000);
  if (typeof window.morvaleWindow === 'function') {{
    var close = document.getElementById('close');
    close.hidden = false;
    close.addEventListener('click', function () {{ window.morvaleWindow('close'); }});
  }}
}})();
</script></body></html>
)";

}  // namespace

std::string stoppedPage(std::chrono::seconds wait) { return fmt::format(kPage, std::max<long long>(wait.count(), 0)); }

}  // namespace tessaron::window
