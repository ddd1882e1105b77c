#!/usr/bin/env bash
# The Windows program's end-to-end run under Wine: the Linux build's
# publishing tool signs releases of the Windows test game, a local web server
# on 127.0.0.1 serves them, and the Windows launcher installs, runs (going back
# from a version that fails), repairs, lists the catalogue's games and
# updates itself from build 5 to build 6, as players' computers would.
#
#   tests/windows/e2e.sh LINUX-BUILD WINDOWS-BUILD
#
# The Windows build must have been configured with
# -DTESSARON_TEST_KEYS_FILE=WINDOWS-BUILD/e2e-keys/trusted.txt (scripts/test-windows
# does both). Ends with "N passed, N failed".
set -uo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
publish=$linux/tools/publish/tessaron-publish
run_wine=$here/scripts/wine-run
work=$windows/e2e
keys=$windows/e2e-keys
rm -rf "$work"
mkdir -p "$work/www/alpha" "$work/player" "$work/games"

# Named checks that count (check NAME COMMAND...), as the packaging tests count theirs.
. "$here/tests/packaging/check.sh"
has() { grep -q -- "$2" "$1" || { echo "  $1 does not say: $2"; sed 's/^/  | /' "$1" | tail -20; return 1; }; }

# Windows paths for the Windows program (Wine's drive Z: is the Linux root).
wpath() { local p=${1//\//\\}; echo "Z:$p"; }
launcher=$work/player/tessaron-launcher.exe
cp "$windows/tests/windows/tessaron-launcher-test-b5.exe" "$launcher"
cp -rL "$windows/locale" "$work/player/locale"  # the catalogues, beside the program as installed
launch() {  # launch OUT ARGS...: the player's launcher, its outputs to OUT
  local out=$1
  shift
  "$run_wine" "$launcher" -root "$(wpath "$work/data")" -manifest-url "$base/alpha/release.json" \
    -catalogue-url "$base/catalogue.json" -stable-after 2s "$@" >"$out" 2>&1 </dev/null
}

release() {  # release SEQUENCE VERSION BEHAVIOUR [LAUNCHER-BUILD]
  local game=$work/games/$2 extra=()
  mkdir -p "$game/bin"
  cp "$windows/tests/windows/test_game.exe" "$game/bin/morvale.exe"
  printf '%s\n' "$3" >"$game/behaviour.txt"
  "$publish" pack -dir "$game" -exec bin/morvale.exe -out "$work/www/alpha/morvale-$2.tar.gz" -store "$work/www/alpha/store" \
    >"$work/games/$2.json" || return 1
  if [ $# -ge 4 ]; then
    mkdir -p "$work/games/launcher-$4"
    cp "$windows/tests/windows/tessaron-launcher-test-b$4.exe" "$work/games/launcher-$4/tessaron-launcher.exe"
    "$publish" pack -program "$work/games/launcher-$4/tessaron-launcher.exe" -out "$work/www/alpha/launcher-$4.tar.gz" >"$work/games/launcher-$4.json" || return 1
    extra=(-format 2 -launcher "windows-amd64=$4:$work/games/launcher-$4.json")
  fi
  "$publish" release -key "$keys/test-2.key" -channel alpha -version "$2" -sequence "$1" \
    -package "windows-amd64=$work/games/$2.json" "${extra[@]}" -out "$work/www/alpha/release.json" >/dev/null
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
hubpid=
base="http://127.0.0.1:$port"
for _ in $(seq 50); do python3 -c "import urllib.request; urllib.request.urlopen('$base/')" 2>/dev/null && break; sleep 0.1; done

"$run_wine" "$launcher" version >"$work/version.out" 2>&1
check "version says windows-amd64 and build 5" has "$work/version.out" "build 5, windows-amd64, channel alpha"

release 1 1.0 "exit=0"
launch "$work/update1.out" update
check "update installs release 1" has "$work/update1.out" "1.0"
launch "$work/status1.out" status
check "status shows 1.0 installed" has "$work/status1.out" "1.0"
check "the version folder holds the game" test -f "$work/data/versions/r000001/bin/morvale.exe"
check "the install record was written" test -f "$work/data/versions/r000001/.morvale-install.json"

release 2 1.1 "exit=3"
launch "$work/run2.out" run
launch "$work/status2.out" status
check "a new version that fails at once is left for the one before" has "$work/status2.out" "Installed: 1.0 (release 1"
# 1.1 came as chunks and moved 1.0's unchanged files; going back made 1.0
# whole again from 1.1's files and what 1.0 kept of its changed ones.
check "1.1 came as only what changed" has "$work/status2.out" "Last fetched: 1.1, only what changed"
launch "$work/verify2.out" verify
check "the version gone back to is whole" has "$work/verify2.out" "Morvale 1.0 is intact."
check "and keeps no chunks of itself once whole" test ! -e "$work/data/versions/r000001/.tessaron-kept"

release 3 1.2 "sleep_ms=3000"
launch "$work/run3.out" run
check "run updates to 1.2 and the game runs" test -f "$work/data/versions/r000003/ran.txt"
check "the game was given the launcher's variables" has "$work/data/versions/r000003/ran.txt" "MORVALE_LAUNCHER_VERSION=1.2"
launch "$work/status3.out" status
check "1.2 is confirmed after running long enough" has "$work/status3.out" "Installed: 1.2 (release 3, confirmed true)"
check "1.2 came as only the chunks that changed" has "$work/status3.out" "Last fetched: 1.2, only what changed"
# The language: the user's display language (Wine's follows its locale), -lang over it.
TESSARON_WINE_LOCALE=de_DE.UTF-8 launch "$work/status-de.out" status
check "a German display language gets German" has "$work/status-de.out" "Installiert: 1.2 (Release 3, bestätigt ja)"
TESSARON_WINE_LOCALE=de_DE.UTF-8 launch "$work/status-pl.out" -lang pl status
check "-lang over the display language" has "$work/status-pl.out" "Zainstalowano: 1.2 (wydanie 3, potwierdzone tak)"
TESSARON_WINE_LOCALE=ar_EG.UTF-8 launch "$work/status-ar.out" status
check "an Arabic display language gets Arabic" has "$work/status-ar.out" "المثبّت: 1.2 (الإصدار 3، مؤكَّد نعم)"

echo "damaged" >"$work/data/versions/r000003/behaviour.txt"
launch "$work/repair.out" repair
check "repair finds the damaged file" has "$work/repair.out" "behaviour.txt: size changed"
check "and reinstalls the version" has "$work/repair.out" "Morvale 1.2 is installed."
check "from the damaged file's chunks alone" has "$work/repair.out" "Morvale 1.2 was repaired from "
launch "$work/repair2.out" repair
check "after which the files are intact" has "$work/repair2.out" "intact"

release 4 1.3 "exit=0" 6
launch "$work/self.out" update
# The old program hands over to the new one and ends; the new one goes on.
for _ in $(seq 100); do grep -q '"build": 6' "$work/data/self/self.json" 2>/dev/null && break; sleep 0.3; done
# The new build goes on with the update after taking over: its end is awaited
# (its last line), not a fixed time.
for _ in $(seq 60); do grep -q "Morvale 1.3 is installed." "$work/self.out" 2>/dev/null && break; sleep 0.5; done
"$run_wine" "$launcher" version >"$work/version6.out" 2>&1
check "the launcher updated itself to build 6" has "$work/version6.out" "build 6, windows-amd64"
check "the new build took the old one's place" has "$work/self.out" "The launcher is now build 6."
check "no staged copy is left beside the program" bash -c "! ls -A '$work/player' | grep -q '^\\.'"
check "the build before is kept" bash -c "ls '$work/data/self/kept/' | grep -q ."
launch "$work/status4.out" status
check "and then installed release 4" has "$work/status4.out" "Installed: 1.3 (release 4"

# Started as the desktop starts it (no command word): Wine has no WebView2,
# so the window can't open and the launcher runs the game with its progress
# window instead.
launch "$work/window.out"
check "without WebView2 the window says why" has "$work/window.out" "The launcher's window could not open (the WebView2 runtime was not found"
check "and the game runs without it" has "$work/window.out" "Starting Morvale 1.3."

# A data folder whose name is not ASCII, as under a user name such as José's.
"$run_wine" "$launcher" -root "$(wpath "$work/données")" -manifest-url "$base/alpha/release.json" update >"$work/unicode.out" 2>&1 </dev/null
check "a data folder named in letters beyond ASCII installs" test -f "$work/données/versions/r000004/bin/morvale.exe"
"$run_wine" "$launcher" -root "$(wpath "$work/données")" -manifest-url "$base/alpha/release.json" repair >"$work/unicode-repair.out" 2>&1 </dev/null
check "and verifies" has "$work/unicode-repair.out" "intact"

# The catalogue: a second free game signed with the other key, and a paid
# game whose files the account service double hands out with a grant only.
double=$linux/tessaron-account-double
rm -f "$work/hub.port"
"$double" -account player@example.com:win-password -game morvale:free -game lanterns:free -game sky_isles:paid \
  -files "$work/www" -paid-prefix /files/sky/ -paid-game sky_isles -port-file "$work/hub.port" >/dev/null 2>&1 &
hubpid=$!
trap 'kill $server $hubpid 2>/dev/null' EXIT
for _ in $(seq 50); do [ -s "$work/hub.port" ] && break; sleep 0.1; done
hub="http://127.0.0.1:$(cat "$work/hub.port")"
account=(-hub-url "$hub" -signin-url "$hub/morvale/signin/" -poll 1s)

game_release() {  # game_release ID KEY
  mkdir -p "$work/games/$1/bin" "$work/www/$1"
  cp "$windows/tests/windows/test_game.exe" "$work/games/$1/bin/$1.exe"
  echo "sleep_ms=500" >"$work/games/$1/behaviour.txt"
  "$publish" pack -dir "$work/games/$1" -exec "bin/$1.exe" -out "$work/www/$1/$1-1.0.tar.gz" >"$work/games/$1.json" &&
    "$publish" release -key "$keys/$2.key" -channel alpha -version 1.0 -sequence 1 \
      -package "windows-amd64=$work/games/$1.json" -out "$work/www/$1/release.json" >/dev/null
}
game_release lanterns test-1
game_release sky test-1
cat >"$work/games/catalogue.json" <<JSON
{"format": 1, "sequence": 1, "games": [
  {"id": "morvale", "name": "Morvale", "summary": "The first world.", "access": "free", "channel": "alpha",
   "release_url": "alpha/release.json", "key_id": "test-2"},
  {"id": "lanterns", "name": "Lanterns", "summary": "A second game.", "access": "free", "channel": "alpha",
   "release_url": "lanterns/release.json", "key_id": "test-1"},
  {"id": "sky_isles", "name": "Sky Isles", "summary": "A paid game.", "access": "paid", "product_id": "pro_sky",
   "price": "9 EUR", "channel": "alpha", "release_url": "$hub/files/sky/release.json", "key_id": "test-1"}
]}
JSON
"$publish" catalogue -key "$keys/test-1.key" -in "$work/games/catalogue.json" -out "$work/www/catalogue.json" >/dev/null
launch "$work/games.out" "${account[@]}" games
check "the catalogue's games are listed" has "$work/games.out" "Lanterns"
launch "$work/lanterns.out" "${account[@]}" -game lanterns run
check "a catalogue game installs and runs" test -f "$work/data/games/lanterns/versions/r000001/ran.txt"
check "its playtime is kept" test -f "$work/data/games/lanterns/playtime.json"
launch "$work/lanterns-uninstall.out" -game lanterns uninstall
check "uninstall removes its versions" bash -c "[ -z \"\$(ls -A '$work/data/games/lanterns/versions')\" ]"
check "and says what it freed" has "$work/lanterns-uninstall.out" "is uninstalled, and "
launch "$work/lanterns-status.out" -game lanterns status
check "the game is no longer installed" has "$work/lanterns-status.out" "Nothing is installed."
launch "$work/sky-signed-out.out" "${account[@]}" -game sky_isles update
check "a paid game needs a sign-in, which needs a console" has "$work/sky-signed-out.out" "Sign in from a terminal"

# Signing in at a console: Wine gives the program a console over the
# pseudo-terminal, whose echo the launcher turns off for the password.
python3 - "$run_wine" "$launcher" -root "$(wpath "$work/data")" "${account[@]}" signin >"$work/signin.out" 2>&1 <<'PY'
import os, pty, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
def until(text):
    global seen
    while text not in seen:
        chunk = os.read(fd, 1024)
        if not chunk: return
        sys.stdout.buffer.write(chunk); sys.stdout.flush()
        seen += chunk
    seen = seen[seen.index(text) + len(text):]
until(b"Email address:")
time.sleep(0.5)
os.write(fd, b"player@example.com\r")
until(b"type):")
time.sleep(1)
os.write(fd, b"win-password\r")
try:
    while True:
        chunk = os.read(fd, 1024)
        if not chunk: break
        sys.stdout.buffer.write(chunk); sys.stdout.flush()
except OSError:
    pass
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
PY
check "signin at a console signs in" has "$work/signin.out" "Signed in."
check "the typed password never shows" bash -c "! grep -q win-password '$work/signin.out'"
check "the sign-in is kept in account.json" test -s "$work/data/account.json"

launch "$work/buy.out" "${account[@]}" -game sky_isles -no-browser buy &
buyer=$!
for _ in $(seq 100); do grep -q "Open this address" "$work/buy.out" 2>/dev/null && break; sleep 0.2; done
checkout=$(sed -n 's/^Open this address in your browser: //p' "$work/buy.out" | tr -d '\r')
python3 -c "import urllib.request,sys; urllib.request.urlopen(sys.argv[1], data=b'').read()" "$hub/checkout/${checkout##*/}" >/dev/null 2>&1
wait $buyer
check "buy waits for the checkout and owns the game" has "$work/buy.out" "Sky Isles is yours."
launch "$work/sky.out" "${account[@]}" -game sky_isles run
check "the paid game installs with a download grant and runs" test -f "$work/data/games/sky_isles/versions/r000001/ran.txt"
launch "$work/signout.out" "${account[@]}" signout
check "signout forgets the kept sign-in" test ! -e "$work/data/account.json"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
