#!/usr/bin/env bash
# The Windows icon and the installer's picture are committed (the Windows
# build can't run the Linux program that draws them): they must be what the
# mark draws today, and the icon must hold every size Windows asks for, as an
# independent reader (icoutils' icotool) sees it.
#
#   icons_test.sh TESSARON-MARK-ICONS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$1" ico "$work/tessaron-launcher.ico" && "$1" wizard "$work/wizard.bmp"
check "the committed icon is what the mark draws (scripts/make-icons)" cmp "$work/tessaron-launcher.ico" "$src/src/app/windows/tessaron-launcher.ico"
check "the committed wizard picture is too" cmp "$work/wizard.bmp" "$src/packaging/windows/wizard.bmp"
icotool -l "$work/tessaron-launcher.ico" >"$work/list" 2>&1
for size in 16 20 24 32 40 48 64 128 256; do
  check "the icon has a ${size}-pixel image with alpha" grep -q -- "--width=$size --height=$size --bit-depth=32" "$work/list"
done
mkdir "$work/out"
check "and icotool can take every image out" icotool -x -o "$work/out" "$work/tessaron-launcher.ico"
bmp_size() { python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(30); print(d[:2].decode("latin-1"), *struct.unpack("<iiHH", d[18:30]))' "$1"; }
check "the wizard picture is a 164 x 314 bitmap of 24-bit colour" test "$(bmp_size "$work/wizard.bmp")" = "BM 164 314 1 24"

summary
