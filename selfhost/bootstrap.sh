#!/bin/sh
# Runs the bootstrap of the self-hosted compiler and checks its fixed point:
#   A = the object file that varlokc makes of selfhost/compiler.vl
#   B = what A, run on varlok, prints for selfhost/compiler.vl
#   C = what B prints for the same source
# B must equal A byte for byte, and C must equal B. Prints the three sizes.
# A.obj, B.obj and C.obj are left in OUT_DIR when one is given.
#
# Usage: selfhost/bootstrap.sh [BUILD_DIR [OUT_DIR]]   (default: build/release)

set -u

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
build=$(cd "$build" 2>/dev/null && pwd) || {
  echo "FAIL: no build directory ${1:-build/release}"
  exit 1
}
varlokc=$build/varlokc
varlok=$build/varlok
source=$here/compiler.vl

for program in "$varlokc" "$varlok"; do
  if [ ! -x "$program" ]; then
    echo "FAIL: $program is not built"
    exit 1
  fi
done

if [ $# -ge 2 ]; then
  mkdir -p "$2" || exit 1
  work=$(cd "$2" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/varlok-bootstrap.XXXXXX") || exit 1
  trap 'rm -rf "$work"' EXIT
fi
cd "$work" || exit 1

if ! "$varlokc" <"$source" >listing; then
  echo "FAIL: varlokc refused compiler.vl:"
  tail -n 1 listing
  exit 1
fi
mv a.obj A.obj
"$varlok" A.obj <"$source" >B.obj
"$varlok" B.obj <"$source" >C.obj

echo "A (varlokc):      $(wc -c <A.obj) bytes"
echo "B (A on varlok):  $(wc -c <B.obj) bytes"
echo "C (B on varlok):  $(wc -c <C.obj) bytes"
if ! cmp -s A.obj B.obj; then
  echo "FAIL: B differs from A"
  exit 1
fi
if ! cmp -s B.obj C.obj; then
  echo "FAIL: C differs from B"
  exit 1
fi
echo "fixed point: A = B = C"
