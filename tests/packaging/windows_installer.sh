#!/usr/bin/env bash
# The Windows installer under Wine, as a player's computer would run it: a
# silent per-user install (no administrator rights) with its shortcuts and
# its entry under the user's Uninstall key; the installed program's version,
# icon and version information; a start from the Start menu shortcut's
# target, with no command word, which falls back as the window can't open
# under Wine; the launcher updating itself in the installed place from build
# 5 to build 6; and silent uninstalls that keep the data folder, or remove it
# when asked.
#
#   windows_installer.sh LINUX-BUILD WINDOWS-BUILD     (on a display: xvfb-run)
#
# WINDOWS-BUILD must hold the test installer (cmake --build WINDOWS-BUILD
# --target test-installer) around the end-to-end tests' launcher, and the
# build-6 launcher and test game (scripts/test-windows makes all of them).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/check.sh"
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
publish=$linux/tools/publish/tessaron-publish
keys=$windows/e2e-keys
setup=$windows/packaging/test-installer/tessaron-launcher-setup.exe
work=$windows/installer-test
rm -rf "$work"
mkdir -p "$work/www/alpha" "$work/games"
# The shortcuts would otherwise become menu entries of this Linux user's.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine() { "$src/scripts/wine-run" "$@"; }
wpath() { local p=${1//\//\\}; echo "Z:$p"; }
unixpath() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
winenv() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

local_app_data=$(unixpath "$(winenv LOCALAPPDATA)")
start_menu=$(unixpath "$(winenv APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
desktop=$(unixpath "$(winenv USERPROFILE)\\Desktop")
dir="$local_app_data/Programs/Tessaron Launcher"
data="$local_app_data/Tessaron Launcher"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TessaronLauncher'
if [ -z "$local_app_data" ] || [ ! -f "$setup" ]; then echo "no Wine prefix or no installer ($setup)" && exit 1; fi
# A computer the launcher was never on.
rm -rf "$dir" "$data"

# install ARGS...: runs the installer and waits for it.
install() { wine "$setup" "$@" </dev/null >"$work/setup.out" 2>&1; }
# uninstall ARGS...: the uninstaller copies itself elsewhere and ends at once;
# the copy's work is done when the program folder is gone.
uninstall() {
  wine "$dir/uninstall.exe" "$@" </dev/null >"$work/uninstall.out" 2>&1 || return 1
  for _ in $(seq 120); do [ -e "$dir" ] || return 0; sleep 0.5; done
  echo "  the uninstaller left $dir" && return 1
}
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }

# The installer itself.
wrestool -l "$setup" >"$work/setup.res" 2>&1
check "the installer carries an icon" has "$work/setup.res" "--type=14"
check "and version information" has "$work/setup.res" "--type=16"

install /S /DESKTOPSHORTCUT
check "a silent install succeeds" test $? -eq 0
program="$dir/tessaron-launcher.exe"
check "the program is in %LOCALAPPDATA%\\Programs\\Tessaron Launcher" test -f "$program"
check "with its uninstaller" test -f "$dir/uninstall.exe"
check "the Start menu has a shortcut" test -f "$start_menu/Tessaron Launcher.lnk"
check "and, as asked, the desktop" test -f "$desktop/Tessaron Launcher.lnk"
check "the Uninstall entry names the launcher" test "$(reg_value DisplayName)" = "Tessaron Launcher"
check "its publisher" test "$(reg_value Publisher)" = "Tessaron"
check "its build" test "$(reg_value DisplayVersion)" = "5"
check "its icon" test "$(reg_value DisplayIcon)" = "\"$(winenv LOCALAPPDATA)\\Programs\\Tessaron Launcher\\tessaron-launcher.exe\",0"
check "its size" bash -c "[ \$(( $(reg_value EstimatedSize) )) -gt 1000 ]"
check "and how to uninstall it" has <(reg_value UninstallString) 'uninstall.exe"$'

wrestool -l "$program" >"$work/program.res" 2>&1
check "the installed program carries its icon" has "$work/program.res" "--type=14 --name=1 "
wrestool -x --raw --type=16 "$program" 2>/dev/null | strings -el -n 1 >"$work/versioninfo"
check "and version information with its product name" has "$work/versioninfo" "^Tessaron Launcher$"
check "and its build" test "$(grep -A1 '^ProductVersion$' "$work/versioninfo" | tail -1)" = "5"
check "the installed program is stripped" bash -c "! x86_64-w64-mingw32-objdump -h '$program' | grep -q '\.debug_info'"
wine "$program" version >"$work/version.out" 2>&1
check "the installed program runs: build 5" has "$work/version.out" "build 5, windows-amd64"

# The Start menu shortcut: it names the installed program and no arguments,
# and opened as Windows opens it (start, which resolves the shortcut), the
# launcher starts with no command word and no outputs, as from the desktop.
python3 "$here/lnk_target.py" "$start_menu/Tessaron Launcher.lnk" >"$work/lnk" 2>&1
check "the shortcut's target is the installed program, with no arguments" \
  has "$work/lnk" "^target=$(winenv LOCALAPPDATA | sed 's/\\/\\\\/g')\\\\Programs\\\\Tessaron Launcher\\\\tessaron-launcher.exe arguments=$"
wine start "$(winenv APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Tessaron Launcher.lnk" </dev/null >/dev/null 2>&1
for _ in $(seq 60); do grep -q "WebView2 runtime was not found" "$data/launcher.log" 2>/dev/null && break; sleep 0.5; done
check "started from it, the launcher says in its log why its window can't open" \
  has "$data/launcher.log" "The launcher's window could not open (the WebView2 runtime was not found"
started=$(wait_window '^Tessaron Launcher$' 30)
check "and falls back to its progress window" test -n "$started"
if [ -n "$started" ]; then
  if [ -n "${TESSARON_PACKAGING_SHOTS:-}" ]; then sleep 2 && import -window root "$TESSARON_PACKAGING_SHOTS/windows-shortcut-start.png"; fi
  kill "$(xdotool getwindowpid "$started")"
fi

# The launcher updates itself where the installer put it: build 5 to 6.
mkdir -p "$work/games/1.0/bin" "$work/games/launcher-6"
cp "$windows/tests/windows/test_game.exe" "$work/games/1.0/bin/morvale.exe"
echo "exit=0" >"$work/games/1.0/behaviour.txt"
cp "$windows/tests/windows/tessaron-launcher-test-b6.exe" "$work/games/launcher-6/tessaron-launcher.exe"
"$publish" pack -dir "$work/games/1.0" -exec bin/morvale.exe -out "$work/www/alpha/morvale-1.0.tar.gz" >"$work/games/1.0.json" &&
  "$publish" pack -program "$work/games/launcher-6/tessaron-launcher.exe" -out "$work/www/alpha/launcher-6.tar.gz" >"$work/games/launcher-6.json" &&
  "$publish" release -key "$keys/test-2.key" -channel alpha -version 1.0 -sequence 1 -package "windows-amd64=$work/games/1.0.json" \
    -format 2 -launcher "windows-amd64=6:$work/games/launcher-6.json" -out "$work/www/alpha/release.json" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 50); do python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break; sleep 0.1; done
wine "$program" -root "$(wpath "$work/data")" -manifest-url "http://127.0.0.1:$port/alpha/release.json" update >"$work/self.out" 2>&1 </dev/null
for _ in $(seq 100); do grep -q '"build": 6' "$work/data/self/self.json" 2>/dev/null && break; sleep 0.3; done
# The new build takes the program's place once the old one has ended: asked
# until it answers as build 6 (or 30 s pass).
for _ in $(seq 60); do
  wine "$program" version >"$work/version6.out" 2>&1
  grep -q "build 6, windows-amd64" "$work/version6.out" && break
  sleep 0.5
done
check "the installed launcher updated itself to build 6 in its place" has "$work/version6.out" "build 6, windows-amd64"
check "leaving nothing beside it but the catalogues and the uninstaller" \
  test "$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')" = "locale tessaron-launcher.exe uninstall.exe "
check "the installed program speaks from the catalogues beside it" bash -c "
  TESSARON_WINE_LOCALE=pl_PL.UTF-8 '$src/scripts/wine-run' '$dir/tessaron-launcher.exe' -root '$(wpath "$work/lang-data")' status 2>&1 |
    grep -q 'Nic nie jest zainstalowane.'"

# Uninstalled, the data folder (games, sign-in) stays unless asked.
echo "a game" >"$data/kept-game"
touch "$dir/.tessaron-launcher.old.exe"
uninstall /S
check "a silent uninstall removes the program folder" test ! -e "$dir"
check "and the shortcuts" bash -c "[ ! -e '$start_menu/Tessaron Launcher.lnk' ] && [ ! -e '$desktop/Tessaron Launcher.lnk' ]"
check "and the Uninstall entry" bash -c "! wine reg query '$key' >/dev/null 2>&1"
check "and keeps the data folder" test -f "$data/kept-game"

install /S
check "installed again" test -f "$program"
check "without a desktop shortcut unless asked" test ! -e "$desktop/Tessaron Launcher.lnk"

# A launcher that runs (it stays while a game it started plays): a silent
# setup waits for it as long as asked, then ends with exit code 5 and
# changes nothing; a silent uninstall waits too, and keeps the program and
# its Uninstall entry.
wine start "$(wpath "$program")" </dev/null >/dev/null 2>&1
running=$(wait_window '^Tessaron Launcher$' 30)
check "the installed launcher runs" test -n "$running"
before=$(sha256sum <"$program")
install /S /WAIT=3
check "a silent setup over the running launcher ends with exit code 5" test $? -eq 5
check "and leaves its program as it was" test "$(sha256sum <"$program")" = "$before"
wine "$dir/uninstall.exe" /S /WAIT=3 </dev/null >"$work/uninstall.out" 2>&1
sleep 10
check "a silent uninstall of the running launcher keeps its program" test -f "$program"
check "and its Uninstall entry" wine reg query "$key" /v DisplayName
[ -n "$running" ] && kill "$(xdotool getwindowpid "$running")" 2>/dev/null
sleep 2
uninstall /S /REMOVEDATA
check "an uninstall with the data's removal ticked removes the program" test ! -e "$dir"
check "and the data folder" test ! -e "$data"

# Installed into a folder the player chose, an upgrade goes there too. (/D=
# takes the rest of the command line unquoted, so Wine's quoting of an
# argument with spaces would hide it: a folder without one.)
chosen="$work/Chosen/Tessaron"
install /S "/D=$(wpath "$chosen")"
check "an install into a chosen folder" test -f "$chosen/tessaron-launcher.exe"
install /S
check "an upgrade goes where the first install went" bash -c "[ -f '$chosen/tessaron-launcher.exe' ] && [ ! -e '$dir' ]"
dir=$chosen uninstall /S
check "and its uninstall removes that folder" test ! -e "$chosen"

# The installer's and the uninstaller's pages as a player goes through them:
# Finish starts the launcher, and the uninstall with the box ticked removes
# the data folder. With TESSARON_PACKAGING_SHOTS=DIR the pages are pictured
# too (DIR/installer-*.png, DIR/uninstaller-*.png).
shots=${TESSARON_PACKAGING_SHOTS:-}
shot() { # shot WINDOW FILE: the window as the screen shows it
  local X Y WIDTH HEIGHT
  [ -n "$shots" ] || return 0
  [ -n "$1" ] || { echo "  no window to picture as $2" && return 1; }
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/$2"
}
page() { # page WINDOW KEY WAIT: a key to the wizard, then its next page drawn
  xdotool key --window "$1" "$2"
  sleep "$3"
}
wine "$setup" </dev/null >/dev/null 2>&1 &
gui=$!
win=$(wait_window '^Tessaron Launcher Setup$' 30)
check "the installer's wizard opens" test -n "$win"
sleep 1 && shot "$win" installer-welcome.png
page "$win" Return 1 && shot "$win" installer-components.png
# Install: the wizard's last page comes once the program is in place.
xdotool key --window "$win" Return
for _ in $(seq 60); do [ -f "$program" ] && break; sleep 0.5; done
sleep 2 && shot "$win" installer-finish.png
# Finish, with "Start Tessaron Launcher now" ticked as it comes.
page "$win" Return 1
wait "$gui"
started=$(wait_window '^Tessaron Launcher$' 30)
check "Finish starts the launcher" test -n "$started"
if [ -n "$started" ]; then
  sleep 2 && shot "$started" installer-started.png
  kill "$(xdotool getwindowpid "$started")"
  for _ in $(seq 40); do xdotool search --onlyvisible --name '^Tessaron Launcher$' >/dev/null 2>&1 || break; sleep 0.25; done
fi
echo "a game" >"$data/kept-game"
wine "$dir/uninstall.exe" </dev/null >/dev/null 2>&1 &
win=$(wait_window '^Tessaron Launcher Uninstall' 30)
check "the uninstaller's wizard opens" test -n "$win"
sleep 1 && shot "$win" uninstaller-confirm.png
page "$win" Return 1 && page "$win" space 1 && shot "$win" uninstaller-data.png
xdotool key --window "$win" Return
for _ in $(seq 60); do [ -e "$dir/tessaron-launcher.exe" ] || break; sleep 0.5; done
sleep 1 && page "$win" Return 1
for _ in $(seq 60); do [ -e "$dir" ] || break; sleep 0.5; done
check "the uninstaller's ticked box removes the program" test ! -e "$dir"
check "and the data folder" test ! -e "$data"

summary
