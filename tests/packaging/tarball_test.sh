#!/usr/bin/env bash
# The per-user tarball: what it holds, and install.sh / uninstall.sh for a
# player, in homes of different kinds: the program lands in
# ~/.local/lib/tessaron-launcher (the player's own, so it can update itself)
# with a link in ~/.local/bin, the rest under $XDG_DATA_HOME; the installed
# desktop entry starts the launcher with no command word; and uninstall.sh
# leaves nothing behind but the data folder.
#
#   tarball_test.sh LINUX-BUILD TEST-LAUNCHER TEST-LAUNCHER-B6 PUBLISH KEYS-DIR TEST-GAME
#                                   (on a display: xvfb-run)
#
# The test launchers (builds 5 and 6, trusting the tests' keys in KEYS-DIR),
# the publishing tool and the test game serve the launcher's own update in
# the installed place.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/check.sh"
build=$(cd "$1" && pwd)
test_launcher=$2 test_launcher_b6=$3 publish=$4 keys=$5 test_game=$6
work=$(mktemp -d)
pid=
server=
trap '[ -n "$pid" ] && stop_launcher "$pid"; [ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT

tarball=$work/tessaron-launcher-linux-amd64.tar.gz
cmake -DBUILD="$build" -DSCRIPTS="$src/packaging/linux" -DOUT="$tarball" -DSTAGE="$work/stage" \
  -P "$src/packaging/linux/tarball.cmake" >/dev/null
check "the tarball is made" test -f "$tarball"
tar -tzvf "$tarball" >"$work/list"
for f in install.sh uninstall.sh bin/tessaron-launcher share/applications/tessaron-launcher.desktop \
  share/icons/hicolor/512x512/apps/tessaron-launcher.png share/man/man1/tessaron-launcher.1.gz; do
  check "it holds tessaron-launcher/$f" has "$work/list" " tessaron-launcher/$f\$"
done
check "its scripts and program are executable" bash -c "
  grep ' tessaron-launcher/install.sh$' '$work/list' | grep -q '^-rwxr-xr-x' &&
  grep ' tessaron-launcher/bin/tessaron-launcher$' '$work/list' | grep -q '^-rwxr-xr-x'"

# Everything under the places a per-user install touches, but the data folder
# (and the folders it is in, which stay with it) and the caches programs make
# when they run (~/.cache).
tree() { # tree HOME DATA-HOME
  local data=$2/tessaron-launcher up=$2/tessaron-launcher
  find "$1" "$2" 2>/dev/null | while IFS= read -r path; do
    case $path in "$data" | "$data"/* | "$1/.cache" | "$1/.cache"/*) continue ;; esac
    up=$data
    while [ "$up" != / ] && [ "$up" != "$path" ]; do up=$(dirname "$up"); done
    [ "$up" = "$path" ] || echo "$path"
  done | sort -u
}

# player NAME HOME DATA-HOME START: one player's install, start and uninstall.
# DATA-HOME empty: XDG_DATA_HOME is not set. START "start": the installed
# desktop entry is started on the display; otherwise the program runs status.
player() {
  local name=$1 home=$2 data_home=$3 start=$4
  local data=${data_home:-$home/.local/share}
  local lib=$home/.local/lib/tessaron-launcher
  local env=(env -i "HOME=$home" "PATH=/usr/bin:/bin" "DISPLAY=${DISPLAY:-}" "XAUTHORITY=${XAUTHORITY:-}")
  [ -n "$data_home" ] && env+=("XDG_DATA_HOME=$data_home")
  mkdir -p "$home" "$work/unpack-$name"
  tar -xzf "$tarball" -C "$work/unpack-$name"
  tree "$home" "$data" >"$work/$name.before"

  "${env[@]}" sh "$work/unpack-$name/tessaron-launcher/install.sh" >"$work/$name.install" 2>&1
  check "$name: install.sh succeeds" test $? -eq 0
  # A newer tarball's install.sh over this one, as an upgrade runs it.
  "${env[@]}" sh "$work/unpack-$name/tessaron-launcher/install.sh" >"$work/$name.install" 2>&1
  check "$name: and again over the first" test $? -eq 0
  check "$name: the program is the player's, in ~/.local/lib/tessaron-launcher" bash -c "
    test -x '$lib/tessaron-launcher' && test -O '$lib/tessaron-launcher' && test -w '$lib'"
  check "$name: ~/.local/bin links to it" test "$(readlink "$home/.local/bin/tessaron-launcher")" = "$lib/tessaron-launcher"
  check "$name: the desktop entry is in \$XDG_DATA_HOME and valid" desktop-file-validate "$data/applications/tessaron-launcher.desktop"
  check "$name: the icons and the description too" bash -c "
    test -f '$data/icons/hicolor/48x48/apps/tessaron-launcher.png' && ls '$data'/metainfo/*.metainfo.xml >/dev/null"

  if [ "$start" = start ]; then
    if env -u XDG_DATA_HOME HOME="$home" ${data_home:+XDG_DATA_HOME="$data_home"} bash -c \
      ". '$here/check.sh'; desktop_start '$data/applications/tessaron-launcher.desktop' '' '$work/$name.pid'"; then
      pid=$(cat "$work/$name.pid")
    fi
    check "$name: the installed desktop entry opens the launcher's window" test -n "$pid"
    if [ -n "$pid" ]; then
      check "$name: that is the installed program" test "$(readlink "/proc/$pid/exe")" = "$lib/tessaron-launcher"
      check "$name: started with no command word" test "$(tr -cd '\0' <"/proc/$pid/cmdline" | wc -c)" -eq 1
      stop_launcher "$pid"
      pid=
    fi
  else
    "${env[@]}" "$home/.local/bin/tessaron-launcher" status >"$work/$name.status" 2>&1
  fi
  check "$name: the launcher made its data folder" test -d "$data/tessaron-launcher"
  echo "a game" >"$data/tessaron-launcher/kept-game"
  # What the launcher's own update may leave beside its program.
  touch "$lib/.tessaron-launcher.old" "$lib/.tessaron-launcher.new"

  "${env[@]}" sh "$lib/uninstall.sh" >"$work/$name.uninstall" 2>&1
  check "$name: uninstall.sh succeeds" test $? -eq 0
  tree "$home" "$data" >"$work/$name.after"
  check "$name: nothing is left but what was there before and the data folder" same "$work/$name.before" "$work/$name.after"
  check "$name: the data folder is kept" test -f "$data/tessaron-launcher/kept-game"
}

# updating HOME: a player whose installed launcher (here the tests' build 5)
# updates itself to build 6, started through the link in ~/.local/bin: the
# new build takes the program's place in ~/.local/lib/tessaron-launcher and
# the link leads to it.
updating() {
  local home=$1 lib=$1/.local/lib/tessaron-launcher
  local env=(env -i "HOME=$home" "PATH=/usr/bin:/bin")
  mkdir -p "$home" "$work/unpack-updating" "$work/www/alpha" "$work/game/bin"
  tar -xzf "$tarball" -C "$work/unpack-updating"
  cp "$test_launcher" "$work/unpack-updating/tessaron-launcher/bin/tessaron-launcher"
  "${env[@]}" sh "$work/unpack-updating/tessaron-launcher/install.sh" >"$work/updating.install" 2>&1

  cp "$test_game" "$work/game/bin/morvale"
  echo "exit=0" >"$work/game/behaviour.txt"
  "$publish" pack -dir "$work/game" -exec bin/morvale -out "$work/www/alpha/morvale-1.0.tar.gz" >"$work/game.json" &&
    "$publish" pack -program "$test_launcher_b6" -out "$work/www/alpha/launcher-6.tar.gz" >"$work/launcher-6.json" &&
    "$publish" release -key "$keys/test-2.key" -channel alpha -version 1.0 -sequence 1 -package "linux-amd64=$work/game.json" \
      -format 2 -launcher "linux-amd64=6:$work/launcher-6.json" -out "$work/www/alpha/release.json" >/dev/null
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 50); do python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break; sleep 0.1; done

  "${env[@]}" "$home/.local/bin/tessaron-launcher" -manifest-url "http://127.0.0.1:$port/alpha/release.json" update \
    >"$work/updating.out" 2>&1
  "${env[@]}" "$home/.local/bin/tessaron-launcher" version >"$work/updating.version" 2>&1
  check "updating: the installed launcher updated itself to build 6" has "$work/updating.version" "build 6, linux-amd64"
  check "updating: in its place, where the link leads" test "$(readlink "$home/.local/bin/tessaron-launcher")" = "$lib/tessaron-launcher"
  check "updating: and installed the game" has "$work/updating.out" "Morvale 1.0 is installed."
  "${env[@]}" sh "$lib/uninstall.sh" >"$work/updating.uninstall" 2>&1
  check "updating: uninstall.sh removes the updated launcher" bash -c "[ ! -e '$lib' ] && [ ! -L '$home/.local/bin/tessaron-launcher' ]"
  kill "$server"
  server=
}

player fresh "$work/fresh" "" status
# A home whose name needs quoting and escaping in a desktop entry, its data
# elsewhere. (Not a "%": GLib looks for the program before it undoes "%%".)
player quoted "$work/home of \"Zoë\" \$HOME" "$work/xdg data" start
updating "$work/updating"

summary
