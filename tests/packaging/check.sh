# shellcheck shell=bash
# Shared by the packaging tests and the Windows end-to-end run: named checks
# that count, and a summary.
# Sourced; the test ends with "N passed, N failed" and fails if any did.
passed=0
failed=0
check() { # check NAME COMMAND...: a passing command counts as passed
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}
has() { grep -q -- "$2" "$1" || { echo "  $1 does not say: $2" && sed 's/^/  | /' "$1" | tail -20 && return 1; }; }
hasnt() { ! grep -q -- "$2" "$1" || { echo "  $1 says: $2" && grep -- "$2" "$1" | sed 's/^/  | /' && return 1; }; }
same() { diff -u "$1" "$2" >&2; }
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# wait_window NAME-PATTERN SECONDS [xdotool search options]: prints the first
# visible window whose name matches, waiting up to SECONDS; prints nothing if
# none came. Polled rather than xdotool's --sync: other tests open and close
# windows on the same display, and a window gone mid-search ends a --sync
# search at once with nothing found.
wait_window() {
  local pattern=$1 seconds=$2 win
  shift 2
  for _ in $(seq $((seconds * 5))); do
    win=$(xdotool search --onlyvisible "${@:---name}" "$pattern" 2>/dev/null | head -1)
    [ -z "$win" ] || break
    sleep 0.2
  done
  echo "$win"
}

# desktop_start ENTRY DATA-ROOT OUT: starts the desktop entry as a desktop
# does (gio launch, outputs to nowhere) and waits up to 30 s for a window
# called "Tessaron Launcher" on $DISPLAY; writes the launcher's process id to
# OUT. An empty DATA-ROOT leaves the launcher its default data folder.
desktop_start() {
  local entry=$1 root=$2 out=$3 win
  if [ -n "$root" ]; then export MORVALE_LAUNCHER_ROOT=$root; fi
  gio launch "$entry" >/dev/null 2>&1 </dev/null || return 1
  unset MORVALE_LAUNCHER_ROOT
  win=$(wait_window '^Tessaron Launcher$' 30)
  [ -n "$win" ] || {
    echo "  no launcher window appeared; launcher processes:"
    pgrep -a tessaron-launch | sed 's/^/  | /'
    return 1
  }
  xdotool getwindowpid "$win" >"$out"
}

# stop_launcher PID: ends the launcher this test started, and waits for it.
stop_launcher() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}
