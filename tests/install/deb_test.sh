#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Debian package: cpack -G DEB in BUILD makes a .deb holding both
# programs, stripped with their build ids, both manual pages compressed as
# Debian's policy asks, the changelog, the copyright file and the README;
# unpacked into a scratch root, both programs run from it and give the
# build's own reports. Where lintian is installed (CI installs it), it must
# find no error in the package.
#
#   tests/install/deb_test.sh BUILD
set -euo pipefail
build=$(cd "${1:?usage: tests/install/deb_test.sh BUILD}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }
command -v dpkg-shlibdeps >/dev/null || fail "cpack needs dpkg-shlibdeps: apt-get install dpkg-dev"

(cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/out/prefix4free_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single prefix4free package"
deb=${debs[0]}
echo "deb_test: $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = prefix4free ] || fail "wrong package name"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependency on libc6"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[ -n "$maintainer" ] || fail "no maintainer"
case $maintainer in *@localhost*) fail "maintainer at localhost: $maintainer" ;; esac
case $maintainer in *'<'?*'@'?*.?*'>') ;; *) fail "maintainer without an address: $maintainer" ;; esac
long=$(dpkg-deb -f "$deb" Description | awk 'length > 80')
[ -z "$long" ] || fail "description lines beyond 80 columns: $long"
version=$(dpkg-deb -f "$deb" Version)

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/prefix4free usr/bin/prefix4free-count; do
  [ -x "$root/$f" ] || fail "missing program /$f"
done
# gzip -9n: no name and no time stamp in the header (flags and mtime zero).
gzip_without_stamp() { [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')" = 0000000000 ] && gzip -t "$1"; }
for page in prefix4free prefix4free-count; do
  f=$root/usr/share/man/man1/$page.1.gz
  [ -s "$f" ] || fail "missing manual page $page(1), compressed"
  [ ! -e "${f%.gz}" ] || fail "manual page $page(1) also uncompressed"
  gzip_without_stamp "$f" || fail "$page(1) is not compressed by gzip -n"
  if command -v man >/dev/null; then
    man -l "$f" 2>/dev/null | grep -q 'NAME' || fail "man cannot show $page(1)"
  fi
done

doc=$root/usr/share/doc/prefix4free
[ -s "$doc/README.md" ] || fail "missing README.md in /usr/share/doc/prefix4free"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: BSD-2-Clause' "$doc/copyright" || fail "the copyright file names no BSD-2-Clause licence"
gzip_without_stamp "$doc/changelog.Debian.gz" || fail "no changelog.Debian.gz compressed by gzip -n"
zcat "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^prefix4free ($version) " ||
  fail "the changelog's last entry is not version $version"
if command -v readelf >/dev/null; then
  for f in usr/bin/prefix4free usr/bin/prefix4free-count; do
    ! readelf -S "$root/$f" | grep -q -e '\.symtab' -e '\.debug_' || fail "/$f is not stripped"
    readelf -n "$root/$f" | grep -q 'Build ID' || fail "/$f has lost its build id"
  done
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian found errors in $(basename "$deb")"
  echo "deb_test: lintian finds no error"
else
  echo "deb_test: lintian not installed, not run"
fi

# The packaged programs against the build's own, each in its own directory.
mkdir "$scratch/run-deb" "$scratch/run-build"
"$root/usr/bin/prefix4free-count" --version | grep -q '^prefix4free-count ' || fail "no version"
cmp <("$root/usr/bin/prefix4free-count" --levels 20) <("$build/prefix4free-count" --levels 20) ||
  fail "packaged prefix4free-count --levels 20 differs from the build's"
"$root/usr/bin/prefix4free-count" --self-test >"$scratch/self-test.txt" ||
  fail "packaged prefix4free-count --self-test failed: $(grep FAILED "$scratch/self-test.txt")"
first_levels() { (cd "$2" && { "$1" || true; } | head -n 8); }
cmp <(first_levels "$root/usr/bin/prefix4free" "$scratch/run-deb") \
    <(first_levels "$build/prefix4free" "$scratch/run-build") ||
  fail "packaged prefix4free's first levels differ from the build's"
[ "$(first_levels "$root/usr/bin/prefix4free" "$scratch/run-deb" | wc -l)" -eq 8 ] || fail "prefix4free reported no levels"
echo "deb_test: both programs and both manual pages run from the package, with its documents"
