#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# cmake --install puts both programs and both manual pages where users look,
# and the installed counter passes its --self-test.
#   install_test.sh BUILD [EMULATOR ARGS...]   (a cross-build's programs run
#   under the emulator)
set -eu
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/prefix4free bin/prefix4free-count; do
  [ -x "$prefix/$f" ] || { echo "missing program $f"; exit 1; }
done
for f in share/man/man1/prefix4free.1 share/man/man1/prefix4free-count.1; do
  [ -s "$prefix/$f" ] || { echo "missing manual page $f"; exit 1; }
  head -n 1 "$prefix/$f" | grep -q '^\.TH ' || { echo "$f is not a manual page"; exit 1; }
done
"$@" "$prefix/bin/prefix4free-count" --version | grep -q '^prefix4free-count '
# The installed counter checks itself, as a user who installed it would.
"$@" "$prefix/bin/prefix4free-count" --self-test >"$prefix/self-test.txt" ||
  { cat "$prefix/self-test.txt"; echo "the installed prefix4free-count --self-test failed"; exit 1; }
