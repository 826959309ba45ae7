#!/bin/sh
# Checks run_program.sh itself on small programs written into a temporary
# directory: a matching run passes, and a wrong output, a wrong exit status, a
# missing expected file, a compile error and output on standard error each
# fail with their own message; standard input comes from NAME.stdin; the update
# mode writes NAME.expected and NAME.status (and removes a stale NAME.status)
# so that the next ordinary run passes.
#
# Usage: runner_test.sh RUN_PROGRAM VARLOKC VARLOK

set -u

if [ $# -ne 3 ]; then
  echo "usage: runner_test.sh RUN_PROGRAM VARLOKC VARLOK"
  exit 2
fi
runner=$1
varlokc=$2
varlok=$3

# The checks below choose the mode of each run themselves.
unset VARLOK_UPDATE_EXPECTED

work=$(mktemp -d "${TMPDIR:-/tmp}/varlok-runner-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

failures=0

# check LABEL WANT_STATUS PATTERN NAME [VARIABLE=VALUE]: runs the runner on
# $work/NAME.vl (with the optional environment setting) and requires its exit
# status and a line of its output that matches the basic regular expression.
check() {
  label=$1
  want=$2
  pattern=$3
  program=$work/$4.vl
  if [ $# -ge 5 ]; then
    env "$5" sh "$runner" "$varlokc" "$varlok" "$program" >"$work/out" 2>&1
  else
    sh "$runner" "$varlokc" "$varlok" "$program" >"$work/out" 2>&1
  fi
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL [$label]: runner exited with $got, expected $want"
    cat "$work/out"
    failures=$((failures + 1))
  elif ! grep -q -e "$pattern" "$work/out"; then
    echo "FAIL [$label]: no line matches '$pattern' in:"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok [$label]"
  fi
}

printf '(def main () () (sys 1 1))\n' >"$work/one.vl"
printf '1' >"$work/one.expected"
check "matching output passes" 0 '^ok: one$' one

printf '(def main () () (do (sys 1 1) (sys 2 10)))\n' >"$work/wrong.vl"
printf '2\n' >"$work/wrong.expected"
check "wrong output fails" 1 '^FAIL: standard output differs' wrong
check "the diff shows the expected line" 1 '^-2$' wrong
check "the diff shows the actual line" 1 '^+1$' wrong

printf '(def main () () (sys 1 (/ 1 0)))\n' >"$work/crash.vl"
printf 'error: division by zero\n' >"$work/crash.expected"
check "an exit status of 1 without a status file fails" 1 \
  '^FAIL: exit status 1, expected 0$' crash
echo 1 >"$work/crash.status"
check "the status file holds the expected status" 0 '^ok: crash$' crash
echo 0 >"$work/one.status"
printf '(def main () () (sys 13 0))\n' >"$work/stop.vl"
: >"$work/stop.expected"
echo 1 >"$work/stop.status"
check "a status of 0 where 1 is expected fails" 1 '^FAIL: exit status 0, expected 1$' stop
echo one >"$work/stop.status"
check "a status file without a number fails" 1 'does not hold a number' stop

printf '(def main () () (sys 1 7))\n' >"$work/new.vl"
check "a missing expected file fails" 1 'new.expected is missing' new

printf '(foo)\n' >"$work/bad.vl"
printf '' >"$work/bad.expected"
check "a compile error fails" 1 '^FAIL: varlokc exited with status 1' bad
check "the compile error is shown" 1 '^error: unknown keyword at line 1$' bad

printf '(def main () () (do (sys 2 (sys 4 0)) (sys 2 (sys 4 0))))\n' >"$work/echo.vl"
printf 'xy' >"$work/echo.stdin"
printf 'xy' >"$work/echo.expected"
check "standard input comes from the stdin file" 0 '^ok: echo$' echo
rm "$work/echo.stdin"
printf '\377\377' >"$work/echo.expected"
check "without a stdin file the input is empty" 0 '^ok: echo$' echo

# A stand-in simulator that passes the output through but also writes to
# standard error, as a sanitizer report would.
cat >"$work/noisy" <<EOF
#!/bin/sh
"$varlok" "\$@"
status=\$?
echo "runtime error: something" >&2
exit \$status
EOF
chmod +x "$work/noisy"
varlok_saved=$varlok
varlok=$work/noisy
check "output on standard error fails" 1 '^FAIL: varlok wrote to standard error' one
varlok=$varlok_saved

check "update mode writes the expected file" 0 'updated .*new.expected (exit status 0)' new \
  VARLOK_UPDATE_EXPECTED=1
check "the written expected file passes" 0 '^ok: new$' new
if [ "$(cat "$work/new.expected")" != 7 ] || [ -f "$work/new.status" ]; then
  echo "FAIL [update mode contents]: new.expected holds '$(cat "$work/new.expected")'"
  failures=$((failures + 1))
fi
rm "$work/crash.status"
check "update mode writes the status file" 0 'exit status 1)' crash VARLOK_UPDATE_EXPECTED=1
check "the written status file passes" 0 '^ok: crash$' crash
check "update mode removes a stale status file" 0 'exit status 0)' one VARLOK_UPDATE_EXPECTED=1
if [ -f "$work/one.status" ]; then
  echo "FAIL [stale status file]: one.status is still there"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
