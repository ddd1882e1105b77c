#!/usr/bin/env bash
# The Debian package as CPack made it: its files, owners and modes, its
# control fields, lintian's verdict, the desktop entry, the AppStream
# description, the icons and the manual page.
#
#   deb_contents_test.sh PACKAGE-DIR UNSTRIPPED-PROGRAM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check.sh"
debs=("$1"/packages/tessaron-launcher_*_amd64.deb)
deb=${debs[0]}
program=$2
[ -f "$deb" ] || { echo "no package in $1/packages" && exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -c "$deb" >"$work/list"
dpkg-deb -f "$deb" >"$work/control"
root=$work/root

check "the program is /usr/bin/tessaron-launcher, mode 0755" grep -q '^-rwxr-xr-x root/root .* \./usr/bin/tessaron-launcher$' "$work/list"
check "every file and folder is root's" bash -c "! grep -v ' root/root ' '$work/list'"
check "nothing is writable by anyone but root" bash -c "! cut -c1-10 '$work/list' | grep -q '^.....w\|^........w'"
check "the package holds only what is installed under /usr" bash -c "! awk '{print \$6}' '$work/list' | grep -v '^\./usr/\|^\./$'"

readelf -S --wide "$root/usr/bin/tessaron-launcher" >"$work/sections"
check "the program is stripped" hasnt "$work/sections" '\.debug_info\|\.symtab'
check "and names its symbols file" has "$work/sections" '\.gnu_debuglink'

# Every library the program names (NEEDED) comes from a package the .deb
# depends on or recommends.
needed_packages() {
  local lib path pkg missing=0 relations
  relations=$(grep -E '^(Depends|Recommends):' "$work/control" | cut -d: -f2- | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g')
  for lib in $(readelf -d "$root/usr/bin/tessaron-launcher" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ { print $NF; exit }')
    # dpkg knows a library by the path its package gave, which a merged /usr
    # may name either way.
    pkg=
    for p in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
      [ -n "$path" ] && pkg=$(dpkg -S "$p" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$pkg" ] && break
    done
    if [ -z "$pkg" ] || ! printf '%s\n' "$relations" | grep -qx "$pkg"; then
      echo "  $lib (${path:-not found}) comes from ${pkg:-no package}, which the package neither depends on nor recommends"
      missing=1
    fi
  done
  [ $missing -eq 0 ]
}
check "the libraries it links are its dependencies" needed_packages
check "the window's libraries are recommended, WebKitGTK from 2.40, and xdg-utils" \
  has "$work/control" '^Recommends: libgtk-3-0, libwebkit2gtk-4.1-0 (>= 2.40), xdg-utils$'
check "the package marks its program as the package manager's to update" \
  grep -q ' \./usr/share/tessaron-launcher/installed-by-package$' "$work/list"
check "the catalogues are in /usr/share/locale, the pseudo-language's not" bash -c "
  for l in de pl ar; do grep -q \" \\./usr/share/locale/\$l/LC_MESSAGES/tessaron-launcher.mo\$\" '$work/list' || exit 1; done
  ! grep -q qps-ploc '$work/list'"
check "and the packaged program speaks from them" bash -c "
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 '$root/usr/bin/tessaron-launcher' -root '$work/data' status |
    grep -qx 'Nichts ist installiert.'"
check "the package is for amd64, in section misc" bash -c "grep -q '^Section: misc' '$work/control' && grep -q '^Architecture: amd64' '$work/control'"

# The updates with the window closed: shipped as systemd user units that
# nothing enables, read by systemd without a word (their program's path moved
# into the unpacked package, where it is).
check "the update units are in /usr/lib/systemd/user" bash -c "
  test -f '$root/usr/lib/systemd/user/tessaron-launcher-update.service' && test -f '$root/usr/lib/systemd/user/tessaron-launcher-update.timer'"
check "and the package enables nothing" bash -c "! grep -q 'wants/' '$work/list'"
mkdir -p "$work/units"
sed "s|/usr/bin/tessaron-launcher|$root/usr/bin/tessaron-launcher|" "$root/usr/lib/systemd/user/tessaron-launcher-update.service" \
  >"$work/units/tessaron-launcher-update.service"
cp "$root/usr/lib/systemd/user/tessaron-launcher-update.timer" "$work/units/"
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user --man=no "$work/units/tessaron-launcher-update.service" \
  "$work/units/tessaron-launcher-update.timer" >"$work/units.out" 2>&1
check "systemd reads them without a word" bash -c "[ ! -s '$work/units.out' ] || { cat '$work/units.out'; false; }"

desktop=$root/usr/share/applications/tessaron-launcher.desktop
desktop-file-validate "$desktop" >"$work/desktop.out" 2>&1
check "the desktop entry is valid" bash -c "[ ! -s '$work/desktop.out' ] || { cat '$work/desktop.out'; false; }"
check "it starts the launcher with no command word" has "$desktop" '^Exec=tessaron-launcher$'
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
check "the AppStream description is valid" appstreamcli validate --no-net "$metainfo"
check "its content rating says the launcher sells" has "$metainfo" '<content_attribute id="money-purchasing">intense</content_attribute>'
check "its release says what it is" has "$metainfo" "<p>Installs, updates and starts Tessaron's games"

check_icons() {
  for size in 16 22 24 32 48 64 128 256 512; do
    local icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/tessaron-launcher.png
    python3 - "$icon" "$size" <<'PY' || return 1
import struct, sys
data = open(sys.argv[1], "rb").read(32)
size = int(sys.argv[2])
w, h = struct.unpack(">II", data[16:24])
ok = data[:8] == b"\x89PNG\r\n\x1a\n" and (w, h) == (size, size)
if not ok:
    print(f"  {sys.argv[1]}: {w}x{h}, not a {size}-pixel PNG")
sys.exit(0 if ok else 1)
PY
  done
}
check "the icons are PNGs of each hicolor size from 16 to 512" check_icons

man=$root/usr/share/man/man1/tessaron-launcher.1.gz
LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$man" 2>"$work/man.err" | col -b >"$work/man.txt"
check "the manual page renders without warnings" bash -c "[ ! -s '$work/man.err' ] || { cat '$work/man.err'; false; }"
"$program" -help 2>"$work/help.txt"
grep -o '^  -[a-z-]*' "$work/help.txt" | sed 's/^  //' | sort >"$work/help.flags"
check "-help lists flags" test -s "$work/help.flags"
grep -o '^       -[a-z-]*' "$work/man.txt" | sed 's/^ *//' | grep -v '^-h$\|^-help$' | sort >"$work/man.flags"
check "the manual page lists exactly the flags -help lists" same "$work/help.flags" "$work/man.flags"

# The page in each language: found by man for a reader of that language, read
# without warnings, its words translated and its flags the program's own.
man_in() { # man_in LANG HEADING
  LC_ALL=C.UTF-8 MANPATH="$root/usr/share/man" MANWIDTH=100 man --warnings -L "$1" tessaron-launcher 2>"$work/man-$1.err" |
    col -b >"$work/man-$1.txt"
  [ ! -s "$work/man-$1.err" ] || { cat "$work/man-$1.err"; return 1; }
  grep -qx "$2" "$work/man-$1.txt" || { echo "  no heading $2"; return 1; }
  # The flags its options list names (read from the page's source: its
  # translated text may wrap a line at a word such as -flag).
  zcat "$root/usr/share/man/$1/man1/tessaron-launcher.1.gz" | sed 's/\\-/-/g' | grep -A1 '^\.TP$' |
    sed -n 's/^\.BI\{0,1\} "\{0,1\}\(-[a-z-]*\).*/\1/p' | sort >"$work/man-$1.flags"
  cmp -s "$work/help.flags" "$work/man-$1.flags" || { diff "$work/help.flags" "$work/man-$1.flags"; return 1; }
}
check "the manual page is in German, Polish and Arabic too" bash -c "
  for l in de pl ar; do grep -q \" \\./usr/share/man/\$l/man1/tessaron-launcher.1.gz\$\" '$work/list' || exit 1; done"
check "man shows the German one in German" man_in de BESCHREIBUNG
check "the Polish one in Polish" man_in pl OPIS
check "the Arabic one in Arabic" man_in ar الوصف
check "and a German reader's options are described in German" has "$work/man-de.txt" 'run: die installierte Version starten'

lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1
lintian_rc=$?
check "lintian finds no error or warning" bash -c "[ $lintian_rc -eq 0 ] || { cat '$work/lintian.out'; false; }"
sed 's/^/  lintian: /' "$work/lintian.out"

summary
