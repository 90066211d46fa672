#!/usr/bin/env bash
# The help's install rules alone (help/cmake_install.cmake of the built tree):
# the CHM and every page land in the program folder under the prefix, equal to
# what the build put beside the programs.
set -euo pipefail
build="$1"
program_dir="$2"  # the program folder under the prefix, e.g. lib/zorcam
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -DCMAKE_INSTALL_PREFIX="$work/prefix" -P "$build/help/cmake_install.cmake" >/dev/null
installed="$work/prefix/$program_dir"
cmp -s "$installed/Zorcam Application help.chm" "$build/bin/Zorcam Application help.chm" \
  || fail "the CHM is not installed into $program_dir"
[ -f "$installed/help/index.html" ] || fail "help/index.html is not installed"
for page in "$build"/bin/help/*; do
  cmp -s "$page" "$installed/help/$(basename "$page")" || fail "$(basename "$page") differs or is missing"
done
echo "help installed into $program_dir"
