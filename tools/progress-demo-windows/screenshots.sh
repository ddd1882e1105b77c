#!/usr/bin/env bash
# Photographs each state of the Windows progress window under Wine, on a
# private Xvfb, into docs/progress-windows-STATE.png (trimmed to the window).
#
#   tools/progress-demo-windows/screenshots.sh BUILD/progress-demo-windows.exe [STATE...]
#
# Wine's virtual desktop draws the title bar itself (Xvfb has no window
# manager). A prefix without marlett.ttf in its Fonts folder draws the caption
# buttons as letters; the script copies Wine's own in.
set -euo pipefail
exe=$1
shift
out=$(cd "$(dirname "$0")/../.." && pwd)/docs
export WINEPREFIX=${WINEPREFIX:-/tmp/tessaron-wine-shots} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
fonts=$WINEPREFIX/drive_c/windows/Fonts
[ -f "$fonts/marlett.ttf" ] || cp /usr/share/wine/fonts/marlett.ttf "$fonts/" 2>/dev/null || true

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
export DISPLAY=$display
wine explorer /desktop=shots,1280x800 "$exe" --pause 2500 "$@" | while read -r word state; do
  state=${state%$'\r'}
  [ "$word" = showing ] || continue
  sleep 1
  import -window root png:- | convert - -trim +repage "$out/progress-windows-$state.png"
  echo "$out/progress-windows-$state.png"
done
