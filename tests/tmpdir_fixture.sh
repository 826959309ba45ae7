#!/bin/sh
# The suite's own TMPDIR (tests/CMakeLists.txt).
#   tmpdir_fixture.sh make DIR   makes DIR afresh and empty, open to every user
#                                (mode 0755) as the system's /tmp is to them;
#   tmpdir_fixture.sh check DIR  fails, naming what is left, unless DIR is
#                                empty after the tests; then removes it.
set -u
case $1 in
  make)
    rm -rf "$2" && mkdir -m 0755 "$2"
    ;;
  check)
    left=$(ls -A "$2") || exit 1
    if [ -n "$left" ]; then
      echo "the tests left these in $2:"
      ls -lA "$2"
      exit 1
    fi
    rmdir "$2"
    ;;
  *)
    echo "usage: tmpdir_fixture.sh make|check DIR" >&2
    exit 2
    ;;
esac
