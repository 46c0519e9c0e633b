#!/usr/bin/env bash
# The Debian package: cpack -G DEB in BUILD makes a .deb holding both
# programs and both manual pages; unpacked into a scratch root, both
# programs run from it and give the build's own reports.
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
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/prefix4free usr/bin/prefix4free-count; do
  [ -x "$root/$f" ] || fail "missing program /$f"
done
for page in prefix4free prefix4free-count; do
  f=$root/usr/share/man/man1/$page.1
  [ -s "$f" ] || fail "missing manual page $page(1)"
  if command -v man >/dev/null; then
    man -l "$f" 2>/dev/null | grep -q 'NAME' || fail "man cannot show $page(1)"
  fi
done

# The packaged programs against the build's own, each in its own directory.
mkdir "$scratch/run-deb" "$scratch/run-build"
"$root/usr/bin/prefix4free-count" --version | grep -q '^prefix4free-count ' || fail "no version"
cmp <("$root/usr/bin/prefix4free-count" --levels 20) <("$build/prefix4free-count" --levels 20) ||
  fail "packaged prefix4free-count --levels 20 differs from the build's"
first_levels() { (cd "$2" && { "$1" || true; } | head -n 8); }
cmp <(first_levels "$root/usr/bin/prefix4free" "$scratch/run-deb") \
    <(first_levels "$build/prefix4free" "$scratch/run-build") ||
  fail "packaged prefix4free's first levels differ from the build's"
[ "$(first_levels "$root/usr/bin/prefix4free" "$scratch/run-deb" | wc -l)" -eq 8 ] || fail "prefix4free reported no levels"
echo "deb_test: both programs and both manual pages run from the package"
