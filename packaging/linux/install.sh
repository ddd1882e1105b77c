#!/bin/sh
# Installs the launcher for the user who runs it, with no administrator rights:
# the program in ~/.local/lib/tessaron-launcher/ (the user's own, so the
# launcher can update itself there), a link to it in ~/.local/bin, and its menu
# entry, icons, description and manual page under $XDG_DATA_HOME (by default
# ~/.local/share). Run it again to install a newer copy over this one;
# ~/.local/lib/tessaron-launcher/uninstall.sh takes it all away again.
set -eu
# A CDPATH from the environment would make cd print and go elsewhere.
unset CDPATH

if [ "$(id -u)" = 0 ]; then
  echo "install.sh: run it as the player who will use the launcher, not as root or with sudo: it installs into your own home." >&2
  exit 1
fi

here=$(cd -- "$(dirname -- "$0")" && pwd)
: "${HOME:?HOME is not set}"
data_home=${XDG_DATA_HOME:-}
# A relative XDG_DATA_HOME is to be ignored, as the XDG rules say.
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
lib=$HOME/.local/lib/tessaron-launcher
bin=$HOME/.local/bin
record=$lib/install-record
case $HOME$data_home in *'
'*)
  echo "install.sh: a home or data folder whose name holds a line break can't be installed into." >&2
  exit 1
  ;;
esac

for f in bin/tessaron-launcher share/applications/tessaron-launcher.desktop uninstall.sh; do
  [ -f "$here/$f" ] || {
    echo "install.sh: $here/$f is missing; unpack the whole tarball and run install.sh from it." >&2
    exit 1
  }
done

# What this install made, for uninstall.sh: "file PATH", "link PATH" and
# "dir PATH" lines (the folders it had to create, removed again once empty),
# every path written as it is (printf, never echo, which would read
# backslashes in it). Folders made by an earlier install stay listed.
new_record=$(mktemp)
old_record=$(mktemp)
trap 'rm -f "$new_record" "$old_record"' EXIT
if [ -f "$record" ]; then
  cp "$record" "$old_record"
  grep '^dir ' "$record" >"$new_record" || true
fi

make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname -- "$1")"
  mkdir -- "$1"
  printf 'dir %s\n' "$1" >>"$new_record"
}

# Copies a file into place through a temporary name beside it, so a launcher
# that is running keeps its file and the next start gets the new one whole.
put() { # put FROM TO MODE
  make_dir "$(dirname -- "$2")"
  cp -- "$1" "$2.installing"
  chmod "$3" "$2.installing"
  mv -f -- "$2.installing" "$2"
  printf 'file %s\n' "$2" >>"$new_record"
}

put "$here/bin/tessaron-launcher" "$lib/tessaron-launcher" 755
put "$here/uninstall.sh" "$lib/uninstall.sh" 755
# The message catalogues, which the program finds in "locale" beside itself.
for mo in "$here"/share/locale/*/LC_MESSAGES/tessaron-launcher.mo; do
  [ -f "$mo" ] || continue
  lang=$(basename -- "$(dirname -- "$(dirname -- "$mo")")")
  put "$mo" "$lib/locale/$lang/LC_MESSAGES/tessaron-launcher.mo" 644
done

make_dir "$bin"
if [ -e "$bin/tessaron-launcher" ] && [ ! -L "$bin/tessaron-launcher" ]; then
  echo "install.sh: $bin/tessaron-launcher is a file of its own; it was left as it is." >&2
else
  ln -sfn -- "$lib/tessaron-launcher" "$bin/tessaron-launcher"
  printf 'link %s\n' "$bin/tessaron-launcher" >>"$new_record"
fi

# The menu entry starts the program by its full path: a desktop's session
# may not have ~/.local/bin on its PATH. In Exec the path is quoted, with
# the characters the entry format reserves escaped.
exec_path=$(printf '%s' "$lib/tessaron-launcher" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
try_path=$(printf '%s' "$lib/tessaron-launcher" | sed -e 's/\\/\\\\/g')
entry=$(mktemp)
while IFS= read -r line; do
  case $line in
  Exec=tessaron-launcher) printf 'Exec="%s"\n' "$exec_path" ;;
  TryExec=tessaron-launcher) printf 'TryExec=%s\n' "$try_path" ;;
  *) printf '%s\n' "$line" ;;
  esac
done <"$here/share/applications/tessaron-launcher.desktop" >"$entry"
put "$entry" "$data_home/applications/tessaron-launcher.desktop" 644
rm -f "$entry"

# The updates with the window closed: systemd user units, off until the
# launcher's setting turns them on; they start the program by its full path.
unit_path=$(printf '%s' "$lib/tessaron-launcher" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/%/%%/g')
condition_path=$(printf '%s' "$lib/tessaron-launcher" | sed -e 's/%/%%/g')
for unit in "$here"/lib/systemd/user/tessaron-launcher-update.*; do
  [ -f "$unit" ] || continue
  made=$(mktemp)
  while IFS= read -r line; do
    case $line in
    'ConditionPathExists=/usr/bin/tessaron-launcher') printf 'ConditionPathExists=%s\n' "$condition_path" ;;
    'ExecStart="/usr/bin/tessaron-launcher" '*)
      # systemd refuses a program whose path holds a quote or a backslash: the
      # shell starts it then, given its path as a word.
      case $lib in
      *[\"\'\\]*) printf 'ExecStart=/bin/sh -c "exec \\"$$0\\" \\"$$@\\"" "%s" %s\n' "$unit_path" "${line#'ExecStart="/usr/bin/tessaron-launcher" '}" ;;
      *) printf 'ExecStart="%s" %s\n' "$unit_path" "${line#'ExecStart="/usr/bin/tessaron-launcher" '}" ;;
      esac
      ;;
    *) printf '%s\n' "$line" ;;
    esac
  done <"$unit" >"$made"
  put "$made" "$data_home/systemd/user/$(basename "$unit")" 644
  rm -f "$made"
done

for icon in "$here"/share/icons/hicolor/*/apps/tessaron-launcher.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  put "$icon" "$data_home/icons/hicolor/$size/apps/tessaron-launcher.png" 644
done
for info in "$here"/share/metainfo/*.metainfo.xml; do
  put "$info" "$data_home/metainfo/$(basename "$info")" 644
done
if [ -f "$here/share/man/man1/tessaron-launcher.1.gz" ]; then
  put "$here/share/man/man1/tessaron-launcher.1.gz" "$data_home/man/man1/tessaron-launcher.1.gz" 644
fi
# The manual page in each language it is translated into (man/de/man1, ...).
for page in "$here"/share/man/*/man1/tessaron-launcher.1.gz; do
  [ -f "$page" ] || continue
  lang=$(basename "$(dirname "$(dirname "$page")")")
  put "$page" "$data_home/man/$lang/man1/tessaron-launcher.1.gz" 644
done

sort -u "$new_record" >"$record"

# An earlier install elsewhere (another XDG_DATA_HOME) leaves its menu entry,
# icons, description and manual page behind: those of its files this one
# didn't put in place again go, if they are still the install's own.
while IFS= read -r line; do
  case $line in "file "*) ;; *) continue ;; esac
  grep -qxF -- "$line" "$record" && continue
  path=${line#file }
  case $path in
  */applications/tessaron-launcher.desktop | */icons/hicolor/*/apps/tessaron-launcher.png | \
    */metainfo/*.tessaron.launcher.metainfo.xml | */man/man1/tessaron-launcher.1.gz | */man/*/man1/tessaron-launcher.1.gz | \
    */systemd/user/tessaron-launcher-update.service | */systemd/user/tessaron-launcher-update.timer)
    case /$path/ in */../* | */./*) continue ;; esac
    [ -f "$path" ] && [ ! -L "$path" ] && rm -f -- "$path"
    ;;
  esac
done <"$old_record"

# Desktops read their menus and icons from caches, where those are kept.
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$data_home/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t -f "$data_home/icons/hicolor" || true
fi

echo "Tessaron Launcher is installed in $lib."
echo "Start it from your desktop's menu, or as tessaron-launcher."
case ":$PATH:" in
*":$bin:"*) ;;
*) echo "($bin is not on your PATH; add it to start the launcher by name.)" ;;
esac
echo "To remove it: $lib/uninstall.sh"
