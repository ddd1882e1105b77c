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

# install.sh refuses root, so as root the test checks that refusal and runs
# the rest as a player (nobody), with a copy of the display's key it can read.
if [ "$(id -u)" = 0 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cmake -DBUILD="$(cd "$1" && pwd)" -DSCRIPTS="$src/packaging/linux" -DOUT="$work/t.tar.gz" -DSTAGE="$work/stage" \
    -P "$src/packaging/linux/tarball.cmake" >/dev/null
  tar -xzf "$work/t.tar.gz" -C "$work"
  mkdir -p "$work/root-home"
  env -i HOME="$work/root-home" PATH=/usr/bin:/bin sh "$work/tessaron-launcher/install.sh" >"$work/root.out" 2>&1
  check "as root, install.sh refuses" test $? -ne 0
  check "and says to run it as the player" has "$work/root.out" "run it as the player who will use the launcher, not as root or with sudo"
  check "and installs nothing" test ! -e "$work/root-home/.local"
  chmod 755 "$work"
  chmod 644 "$work/t.tar.gz"
  export TARBALL=$work/t.tar.gz  # cmake --install writes into the build, which the player can't
  if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$work/xauthority" && chown nobody "$work/xauthority"
    export XAUTHORITY=$work/xauthority
  fi
  # What the player runs, copied where the player can read it: the checkout
  # and the build may be in root's own folders. The tests' signing keys,
  # readable by the player only in this copy.
  mkdir -p "$work/bin" "$work/test"
  cp "$here/tarball_test.sh" "$here/check.sh" "$work/test/"
  cp "$2" "$work/bin/launcher-b5" && cp "$3" "$work/bin/launcher-b6" && cp "$4" "$work/bin/publish" && cp "$6" "$work/bin/test_game"
  cp -r "$5" "$work/keys" && chown -R nobody "$work/keys"
  chmod -R a+rX "$work/bin" "$work/test"
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- bash "$work/test/tarball_test.sh" "$work" \
    "$work/bin/launcher-b5" "$work/bin/launcher-b6" "$work/bin/publish" "$work/keys" "$work/bin/test_game"
  player=$?
  summary
  exit $((player != 0 || failed != 0))
fi

build=$(cd "$1" && pwd)
test_launcher=$2 test_launcher_b6=$3 publish=$4 keys=$5 test_game=$6
work=$(mktemp -d)
pid=
server=
trap '[ -n "$pid" ] && stop_launcher "$pid"; [ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT

tarball=${TARBALL:-$work/tessaron-launcher-linux-amd64.tar.gz}
if [ -z "${TARBALL:-}" ]; then
  cmake -DBUILD="$build" -DSCRIPTS="$src/packaging/linux" -DOUT="$tarball" -DSTAGE="$work/stage" \
    -P "$src/packaging/linux/tarball.cmake" >/dev/null
fi
check "the tarball is made" test -f "$tarball"
tar -tzvf "$tarball" >"$work/list"
for f in install.sh uninstall.sh bin/tessaron-launcher share/applications/tessaron-launcher.desktop \
  share/icons/hicolor/512x512/apps/tessaron-launcher.png share/man/man1/tessaron-launcher.1.gz \
  share/locale/de/LC_MESSAGES/tessaron-launcher.mo share/locale/ar/LC_MESSAGES/tessaron-launcher.mo \
  share/man/de/man1/tessaron-launcher.1.gz share/man/pl/man1/tessaron-launcher.1.gz share/man/ar/man1/tessaron-launcher.1.gz; do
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

# verify_units DATA-HOME HOME: the update units there, checked by systemd
# as the player (its user manager needs a runtime folder, one of the check's own).
verify_units() {
  local dir=$1/systemd/user rt out
  grep -qx 'Persistent=true' "$dir/tessaron-launcher-update.timer" || return 1
  rt=$(mktemp -d)
  out=$(env -i HOME="$2" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$rt" XDG_DATA_HOME="$1" systemd-analyze verify --user --man=no \
    "$dir/tessaron-launcher-update.service" "$dir/tessaron-launcher-update.timer" 2>&1)
  rm -rf "$rt"
  [ -z "$out" ] || { echo "$out" | sed 's/^/  | /' && return 1; }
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
  # A start-up entry of the player's own, which the uninstall leaves alone.
  mkdir -p "$home/.config/autostart" "$home/.config/systemd/user"
  printf '[Desktop Entry]\nName=Mine\n' >"$home/.config/autostart/mine.desktop"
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
  check "$name: the manual page in English and each language, which man finds for a German reader" bash -c "
    test -f '$data/man/man1/tessaron-launcher.1.gz' && for l in de pl ar; do test -f '$data/man/'\$l/man1/tessaron-launcher.1.gz || exit 1; done
    LC_ALL=C.UTF-8 MANPATH='$data/man' MANWIDTH=100 man -L de tessaron-launcher | col -b | grep -qx BESCHREIBUNG"
  # The updates with the window closed, shipped off: systemd reads the units
  # as they are, which checks too that their command is the installed
  # program, however its path had to be written.
  check "$name: the update units are in \$XDG_DATA_HOME/systemd/user, read by systemd without a word" verify_units "$data" "$home"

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
    "${env[@]}" LANG=pl_PL.UTF-8 "$home/.local/bin/tessaron-launcher" status >"$work/$name.status-pl" 2>&1
    check "$name: the installed program finds its catalogues beside it" has "$work/$name.status-pl" "Nic nie jest zainstalowane."
  fi
  check "$name: the launcher made its data folder" test -d "$data/tessaron-launcher"
  echo "a game" >"$data/tessaron-launcher/kept-game"
  # What the launcher's own update may leave beside its program.
  touch "$lib/.tessaron-launcher.old" "$lib/.tessaron-launcher.new"

  # What the launcher's settings write (updates with the window closed, the start with the computer).
  for made in systemd/user/tessaron-launcher-update.timer systemd/user/tessaron-launcher-update.service autostart/tessaron-launcher.desktop; do
    printf '# Written by Tessaron Launcher for this test; its setting removes it.\n[Unit]\n' >"$home/.config/$made"
  done

  "${env[@]}" sh "$lib/uninstall.sh" >"$work/$name.uninstall" 2>&1
  check "$name: uninstall.sh succeeds" test $? -eq 0
  check "$name: and removes what the launcher's settings made, not the player's own entry" bash -c "
    ! ls '$home'/.config/systemd/user/tessaron-launcher-update.* >/dev/null 2>&1 && [ ! -e '$home/.config/autostart/tessaron-launcher.desktop' ] &&
    [ -f '$home/.config/autostart/mine.desktop' ]"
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
  check "updating: the update succeeds" test $? -eq 0
  check "updating: and says the launcher updated itself" has "$work/updating.out" "Updating the launcher first (version 5 to 6)."
  "${env[@]}" "$home/.local/bin/tessaron-launcher" version >"$work/updating.version" 2>&1
  check "updating: the installed launcher updated itself to build 6" has "$work/updating.version" "build 6, linux-amd64"
  check "updating: in its place, where the link leads" test "$(readlink "$home/.local/bin/tessaron-launcher")" = "$lib/tessaron-launcher"
  check "updating: and installed the game" has "$work/updating.out" "Morvale 1.0 is installed."
  check "updating: nothing is left beside the program but the install's own files" \
    test "$(find "$lib" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')" = "install-record locale tessaron-launcher uninstall.sh "
  "${env[@]}" sh "$lib/uninstall.sh" >"$work/updating.uninstall" 2>&1
  check "updating: uninstall.sh removes the updated launcher" bash -c "[ ! -e '$lib' ] && [ ! -L '$home/.local/bin/tessaron-launcher' ]"
  kill "$server"
  server=
}

player fresh "$work/fresh" "" status

# Homes whose names a shell, echo or a desktop entry could misread: install
# then uninstall leaves nothing behind, and the file beside the home (which
# a misread "x\n" would name) is never touched.
n=0
for name in 'a b' 'q"$x' 'back`quote' '%p' '\back' 'x\n' '\c'; do
  n=$((n + 1))
  base=$work/homes-$n
  home=$base/$name/home
  mkdir -p "$home"
  echo "the player's" >"$base/x"
  tree "$home" "$home/.local/share" >"$work/home-$n.before"
  env -i HOME="$home" PATH=/usr/bin:/bin sh "$work/unpack-fresh/tessaron-launcher/install.sh" >"$work/home-$n.install" 2>&1
  check "home '$name': install.sh succeeds" test $? -eq 0
  env -i HOME="$home" PATH=/usr/bin:/bin sh "$home/.local/lib/tessaron-launcher/uninstall.sh" >"$work/home-$n.uninstall" 2>&1
  check "home '$name': uninstall.sh succeeds" test $? -eq 0
  tree "$home" "$home/.local/share" >"$work/home-$n.after"
  check "home '$name': nothing is left" same "$work/home-$n.before" "$work/home-$n.after"
  check "home '$name': the file beside it is untouched" test "$(cat "$base/x")" = "the player's"
done

# Installed again with another XDG_DATA_HOME: the first place's entry, icons,
# description and manual page go; with CDPATH set, nothing changes; the
# uninstall names the data folder it means, not a relative one.
home=$work/moving
mkdir -p "$home"
env -i HOME="$home" PATH=/usr/bin:/bin XDG_DATA_HOME="$home/first" sh "$work/unpack-fresh/tessaron-launcher/install.sh" >/dev/null 2>&1
env -i HOME="$home" PATH=/usr/bin:/bin XDG_DATA_HOME="$home/second" CDPATH=/tmp:/ sh "$work/unpack-fresh/tessaron-launcher/install.sh" \
  >"$work/moving.install" 2>&1
check "moving: install.sh succeeds with CDPATH set" test $? -eq 0
check "moving: the first place holds no file of the launcher's" test -z "$(find "$home/first" -name '*tessaron*' 2>/dev/null)"
check "moving: the second place has the entry" test -f "$home/second/applications/tessaron-launcher.desktop"
env -i HOME="$home" PATH=/usr/bin:/bin XDG_DATA_HOME=relative sh "$home/.local/lib/tessaron-launcher/uninstall.sh" \
  >"$work/moving.uninstall" 2>&1
check "moving: uninstall.sh names the data folder by its full path" has "$work/moving.uninstall" "($home/.local/share/tessaron-launcher unless"
check "moving: and removes the second place's files" test ! -e "$home/second/applications/tessaron-launcher.desktop"

# A home whose name needs quoting and escaping in a desktop entry, its data
# elsewhere. (Not a "%": GLib looks for the program before it undoes "%%".)
player quoted "$work/home of \"Zoë\" \$HOME" "$work/xdg data" start
updating "$work/updating"

summary
