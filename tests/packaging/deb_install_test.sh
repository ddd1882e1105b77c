#!/usr/bin/env bash
# The Debian package installed and removed by dpkg in a throwaway root (its
# database a copy of this system's, so the libraries it depends on count as
# there): the files land under /usr, a player can't write the program, the
# desktop entry's Exec starts the launcher with no command word on the
# virtual display, and removing and purging leave nothing behind.
#
#   deb_install_test.sh PACKAGE-DIR BUILD-NUMBER     (on a display: xvfb-run)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check.sh"
debs=("$1"/packages/tessaron-launcher_*_amd64.deb)
deb=${debs[0]}
build=$2
[ -f "$deb" ] || { echo "no package in $1/packages" && exit 1; }
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && stop_launcher "$pid"; rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
# What is there outside dpkg's own records, before and after.
files() { find "$root" -path "$root/var/lib/dpkg" -prune -o -print | sort; }
files >"$work/before"
# dpkg in the throwaway root; what it says is shown only when it fails (the
# copied database lists no files of the system's packages, which it notes
# for each of them).
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-not-root "$@" >"$work/dpkg.out" 2>&1 && return 0
  grep -v "files list file for package .* missing" "$work/dpkg.out" | tail -20
  return 1
}

check "dpkg installs the package" dpkg_root --install "$deb"
program=$root/usr/bin/tessaron-launcher
check "the program is in /usr/bin" test -x "$program"
check "the desktop entry, icon, description and manual page are in place" bash -c "
  test -f '$root/usr/share/applications/tessaron-launcher.desktop' &&
  test -f '$root/usr/share/icons/hicolor/256x256/apps/tessaron-launcher.png' &&
  ls '$root'/usr/share/metainfo/*.metainfo.xml >/dev/null &&
  test -f '$root/usr/share/man/man1/tessaron-launcher.1.gz'"
"$program" version >"$work/version.out" 2>&1
check "the installed program runs and is build $build" has "$work/version.out" "build $build, linux-amd64"
# The launcher's own update stages its new build beside the program file;
# here that folder and the file are root's, so a player's launcher can't.
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"  # mktemp's folder is its owner's alone
  player() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  cannot_write() { ! player test -w "$1"; }
  check "a player can start the program" player test -x "$program"
  check "but can't write it" cannot_write "$program"
  check "nor its folder" cannot_write "$root/usr/bin"
else
  echo "skip a player's rights on the installed program: that check needs root, to be another user"
fi

mkdir -p "$work/data"
if PATH="$root/usr/bin:$PATH" desktop_start "$root/usr/share/applications/tessaron-launcher.desktop" "$work/data" "$work/pid"; then
  pid=$(cat "$work/pid")
fi
check "the desktop entry's Exec opens the launcher's window" test -n "$pid"
if [ -n "$pid" ]; then
  check "that is the installed program" test "$(readlink "/proc/$pid/exe")" = "$program"
  check "started with no command word" test "$(tr '\0' ' ' <"/proc/$pid/cmdline")" = "tessaron-launcher "
  stop_launcher "$pid"
  pid=
fi

# With TESSARON_PACKAGING_SHOTS=DIR: the entry in a desktop's list of
# applications (rofi's), among this system's own, as DIR/linux-menu.png.
if [ -n "${TESSARON_PACKAGING_SHOTS:-}" ] && command -v rofi >/dev/null; then
  PATH="$root/usr/bin:$PATH" XDG_DATA_DIRS="$root/usr/share:/usr/share" \
    rofi -show drun -show-icons -theme Arc-Dark \
    -theme-str 'window {width: 520px;} listview {lines: 6;} element-icon {size: 32px;}' &
  menu=$!
  win=$(wait_window rofi 10 --class)
  if [ -n "$win" ]; then
    sleep 1
    import -window "$win" "$TESSARON_PACKAGING_SHOTS/linux-menu.png"
  fi
  kill "$menu"
fi

check "dpkg removes the package" dpkg_root --remove tessaron-launcher
check "dpkg purges it" dpkg_root --purge tessaron-launcher
files >"$work/after"
check "nothing of it is left" same "$work/before" "$work/after"

summary
