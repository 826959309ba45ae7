#!/bin/sh
# Token input at the end of the text, where a last token without a final
# newline carries the end marker: the token echo program of the language
# guide (docs/language.md, the code block that starts with "; echoes each
# token"), as a reader would copy it, and the example sum.vl, each compiled
# by varlokc and run by varlok on inputs with and without a final newline.
# Every run must end with status 0 and print its tokens without the end
# marker.
#
# Usage: end_of_text_test.sh VARLOKC VARLOK LANGUAGE.md SUM.vl

set -u

if [ $# -ne 4 ]; then
  echo "usage: end_of_text_test.sh VARLOKC VARLOK LANGUAGE.md SUM.vl"
  exit 2
fi
varlokc=$1
varlok=$2
guide=$3
sum=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/varlok-end-of-text.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work" || exit 1

awk '/^; echoes each token/ { on = 1 } on && /^```/ { exit } on { print }' "$guide" >echo.vl
if [ ! -s echo.vl ]; then
  echo "FAIL: no echo program found in $guide"
  exit 1
fi

# compile SOURCE: a.obj from SOURCE, or the test fails.
compile() {
  if ! "$varlokc" <"$1" >listing 2>&1; then
    echo "FAIL: $1 does not compile"
    cat listing
    exit 1
  fi
}

failures=0
long=$(printf '%078d' 0)

# check LABEL INPUT EXPECTED: a.obj on INPUT; INPUT and EXPECTED are printf
# formats.
check() {
  printf "$2" >input
  printf "$3" >expected
  "$varlok" a.obj <input >actual 2>errors
  status=$?
  if [ "$status" -ne 0 ] || [ -s errors ] || ! cmp -s expected actual; then
    echo "FAIL: $1: exit status $status"
    head -c 400 actual | od -c | head -20
    cat errors
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

compile echo.vl
check "tokens and a final newline" 'one (two)\n' 'one\n(\ntwo\n)\n'
check "tokens without a final newline" 'one (two)' 'one\n(\ntwo\n)\n'
check "a name at the very end" 'one two' 'one\ntwo\n'
check "a name and a final newline" 'one two\n' 'one\ntwo\n'
check "an empty input" '' ''
check "only blanks" ' \n\t\n' ''
check "a string at the very end" '"a b" "c d' '"a b\n"c d\n'
check "a last token of 78 bytes" "x $long" "x\n$long\n"

compile "$sum"
check "sum: a word at the very end" 'x 12 abc' 'skipped line 1 x\nskipped line 1 abc\n1 numbers, sum 12\n'
check "sum: a number at the very end" 'x\n12' 'skipped line 1 x\n1 numbers, sum 12\n'
check "sum: a final newline" '5 abc\n' 'skipped line 1 abc\n1 numbers, sum 5\n'

exit "$failures"
