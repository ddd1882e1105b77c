#!/bin/sh
# Removes what install.sh installed for this user: the program and its folder
# ~/.local/lib/tessaron-launcher/ (with the copies the launcher's own updates
# left there), the link in ~/.local/bin, the menu entry, icons, description
# and manual page, and the folders the install had to create once they are
# empty. The data folder (installed games and the sign-in) is kept.
set -eu
unset CDPATH

: "${HOME:?HOME is not set}"
lib=$HOME/.local/lib/tessaron-launcher
record=$lib/install-record
if [ ! -f "$record" ]; then
  echo "uninstall.sh: the launcher is not installed for this user ($record is missing)." >&2
  exit 1
fi

# The record is read whole before anything goes: it lives in $lib.
kept=$(mktemp)
trap 'rm -f "$kept"' EXIT
cp "$record" "$kept"

# Only what it can tell is its own goes: an absolute path with no "." or
# ".." in it, under the program's folder or with a name the install gives
# its files, a plain file (never a link followed) — so a record that says
# otherwise can't take a file of the player's.
ours() {
  case $1 in /*) ;; *) return 1 ;; esac
  case /$1/ in */../* | */./*) return 1 ;; esac
  case $1 in
  "$lib/tessaron-launcher" | "$lib/uninstall.sh" | */applications/tessaron-launcher.desktop | \
    */icons/hicolor/*/apps/tessaron-launcher.png | */metainfo/*.tessaron.launcher.metainfo.xml | \
    */man/man1/tessaron-launcher.1.gz | */man/*/man1/tessaron-launcher.1.gz | */systemd/user/tessaron-launcher-update.service | \
    */systemd/user/tessaron-launcher-update.timer) ;;
  *) return 1 ;;
  esac
  [ -f "$1" ] && [ ! -L "$1" ]
}

# What the launcher's settings made: the timer of the updates with the
# window closed is stopped, and its units and the start-up entry go, each
# only when its first line says the launcher wrote it.
if command -v systemctl >/dev/null 2>&1; then
  systemctl --user disable --now tessaron-launcher-update.timer >/dev/null 2>&1 || true
fi
config_home=${XDG_CONFIG_HOME:-}
case $config_home in /*) ;; *) config_home=$HOME/.config ;; esac
for made in "$config_home/systemd/user/tessaron-launcher-update.service" "$config_home/systemd/user/tessaron-launcher-update.timer" \
  "$config_home/autostart/tessaron-launcher.desktop"; do
  [ -f "$made" ] && [ ! -L "$made" ] || continue
  head -n 1 -- "$made" | grep -q '^# Written by Tessaron Launcher' && rm -f -- "$made"
done

applications=''
icons=''
while IFS= read -r line; do
  path=${line#* }
  case $line in
  "file "*)
    ours "$path" || continue
    case $path in
    */applications/tessaron-launcher.desktop) applications=${path%/*} ;;
    */icons/hicolor/*) icons=${path%/icons/hicolor/*}/icons/hicolor ;;
    esac
    rm -f -- "$path"
    ;;
  "link "*)
    case $path in */tessaron-launcher) ;; *) continue ;; esac
    if [ -L "$path" ] && [ "$(readlink -- "$path" 2>/dev/null)" = "$lib/tessaron-launcher" ]; then rm -f -- "$path"; fi
    ;;
  esac
done <"$kept"
rm -rf -- "$lib"

# The desktop's caches are brought up to date with the entry and icons gone.
if [ -n "$applications" ] && [ -d "$applications" ] && command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$applications" || true
fi
if [ -n "$icons" ] && [ -d "$icons" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t -f "$icons" || true
fi

# The folders the install made, deepest first, once nothing but a cache of
# those tools is left in them.
grep '^dir ' "$kept" | cut -c5- | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
  while IFS= read -r dir; do
    case $dir in /*) ;; *) continue ;; esac
    [ -d "$dir" ] || continue
    for cache in "$dir/mimeinfo.cache" "$dir/icon-theme.cache"; do
      if [ -f "$cache" ] && [ "$(ls -A "$dir")" = "$(basename "$cache")" ]; then rm -f "$cache"; fi
    done
    rmdir "$dir" 2>/dev/null || true
  done

# A relative XDG_DATA_HOME is ignored, as install.sh and the launcher do.
data_home=${XDG_DATA_HOME:-}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
printf '%s\n' "Tessaron Launcher is removed. Your games and sign-in are kept in the launcher's data folder" \
  "($data_home/tessaron-launcher unless you chose another); delete it to remove them too."
