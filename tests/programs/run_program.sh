#!/bin/sh
# Runs one end-to-end program. In a fresh temporary directory it compiles
# NAME.vl with varlokc, which must succeed, then runs the object file a.obj
# with varlok, feeding NAME.stdin (or nothing) as standard input. Standard
# output must equal NAME.expected byte for byte, and the exit status must equal
# the number in NAME.status (0 when that file is absent). Neither program may
# write to standard error: both report everything on standard output, so
# anything there is a fault, such as a sanitizer report.
#
# With VARLOK_UPDATE_EXPECTED=1 in the environment the run rewrites
# NAME.expected and NAME.status from what it saw instead of comparing, so that
# a change of behaviour can be reviewed as a diff of those files.
#
# Usage: run_program.sh VARLOKC VARLOK NAME.vl

set -u

if [ $# -ne 3 ]; then
  echo "usage: run_program.sh VARLOKC VARLOK NAME.vl"
  exit 2
fi
varlokc=$1
varlok=$2
source=$3

case $source in
  *.vl) base=${source%.vl} ;;
  *)
    echo "FAIL: $source does not end in .vl"
    exit 1
    ;;
esac
name=$(basename "$base")
expected=$base.expected
status_file=$base.status
input=/dev/null
if [ -f "$base.stdin" ]; then input=$base.stdin; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/varlok-$name.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Shows a file that should have been empty, under a heading.
show() {
  echo "---- $1"
  cat "$2"
  echo "----"
}

cd "$work" || exit 1

"$varlokc" <"$source" >listing 2>compile_errors
compile_status=$?
if [ "$compile_status" -ne 0 ] || [ ! -f a.obj ]; then
  echo "FAIL: varlokc exited with status $compile_status on $source"
  show "varlokc standard output" listing
  show "varlokc standard error" compile_errors
  exit 1
fi
if [ -s compile_errors ]; then
  echo "FAIL: varlokc wrote to standard error on $source"
  show "varlokc standard error" compile_errors
  exit 1
fi

"$varlok" a.obj <"$input" >actual 2>run_errors
status=$?
if [ -s run_errors ]; then
  echo "FAIL: varlok wrote to standard error (exit status $status)"
  show "varlok standard error" run_errors
  exit 1
fi

if [ "${VARLOK_UPDATE_EXPECTED:-0}" = 1 ]; then
  cp actual "$expected" || exit 1
  if [ "$status" -eq 0 ]; then
    rm -f "$status_file"
  else
    echo "$status" >"$status_file" || exit 1
  fi
  echo "updated $expected (exit status $status)"
  exit 0
fi

want_status=0
if [ -f "$status_file" ]; then
  want_status=$(tr -d ' \t\r\n' <"$status_file")
  case $want_status in
    '' | *[!0-9]*)
      echo "FAIL: $status_file does not hold a number"
      exit 1
      ;;
  esac
fi

failed=0
if [ ! -f "$expected" ]; then
  echo "FAIL: $expected is missing (VARLOK_UPDATE_EXPECTED=1 creates it)"
  show "varlok standard output" actual
  failed=1
elif ! cmp -s "$expected" actual; then
  echo "FAIL: standard output differs from $expected"
  diff -u "$expected" actual
  failed=1
fi
if [ "$status" -ne "$want_status" ]; then
  echo "FAIL: exit status $status, expected $want_status"
  failed=1
fi
if [ "$failed" -eq 0 ]; then echo "ok: $name"; fi
exit "$failed"
