#!/bin/sh
# The tests that compile as the unprivileged user, run with a private TMPDIR
# (mode 0700, as `mktemp -d` makes it). Run as root they cannot reach their
# scratch directories there: each must skip with its reason, never fail.
# Usage: private_tmpdir.sh RELIABILITY_TESTS
set -u
private=$(mktemp -d) || exit 1
TMPDIR=$private "$1" --gtest_filter='ObjectFile/ReplaceTable.*:ObjectFile/UnderFileSizeLimit.*:ObjectFile.UnreadableFileCannotBeOpened:ObjectFile.CompileInPlace*:ObjectFile.CompilesAtOnceInPlace*'
status=$?
rm -rf "$private"
exit $status
