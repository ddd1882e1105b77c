#!/bin/sh
# Removes what install.sh installed for this user: the program and its folder
# ~/.local/lib/tessaron-launcher/ (with the copies the launcher's own updates
# left there), the link in ~/.local/bin, the menu entry, icons, description
# and manual page, and the folders the install had to create once they are
# empty. The data folder (installed games and the sign-in) is kept.
set -eu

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

applications=''
icons=''
while IFS= read -r line; do
  path=${line#* }
  case $line in
  "file "*/applications/tessaron-launcher.desktop) applications=${path%/*} ;;
  "file "*/icons/hicolor/*) icons=${path%/icons/hicolor/*}/icons/hicolor ;;
  esac
  case $line in
  "file "*) rm -f "$path" ;;
  "link "*) if [ "$(readlink "$path" 2>/dev/null)" = "$lib/tessaron-launcher" ]; then rm -f "$path"; fi ;;
  esac
done <"$kept"
rm -rf "$lib"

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
    [ -d "$dir" ] || continue
    for cache in "$dir/mimeinfo.cache" "$dir/icon-theme.cache"; do
      if [ -f "$cache" ] && [ "$(ls -A "$dir")" = "$(basename "$cache")" ]; then rm -f "$cache"; fi
    done
    rmdir "$dir" 2>/dev/null || true
  done

echo "Tessaron Launcher is removed. Your games and sign-in are kept in the launcher's data folder"
echo "(${XDG_DATA_HOME:-$HOME/.local/share}/tessaron-launcher unless you chose another); delete it to remove them too."
