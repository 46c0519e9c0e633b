#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Debian packages: cpack -G DEB in BUILD makes three.
#   prefix4free: both programs, stripped with their build ids, both manual
#     pages compressed as Debian's policy asks, the README;
#   libprefix4free1: the shared library alone, stripped, with its shlibs
#     file and ldconfig trigger;
#   libprefix4free-dev: headers, the link, the archive, prefix4free.pc and
#     the CMake package, depending on exactly this libprefix4free1;
#   python3-prefix4free, where the build made the Python package: the
#     package with its stub and py.typed, depending on its Python 3.x, which
#     imports it from the unpacked root and counts.
# Each has its changelog and copyright file. Unpacked into a scratch root,
# both programs run from it and give the build's own reports, and the C
# example builds against it alone. Where lintian is installed (CI installs
# it), it must find no error in any package.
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
package_file() {
  local files=("$scratch"/out/"$1"_*.deb)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "cpack made no single $1 package"
  echo "${files[0]}"
}
packages=(prefix4free libprefix4free1 libprefix4free-dev)
python_built=
if compgen -G "$build/python/prefix4free/_prefix4free*.so" >/dev/null; then
  python_built=yes
  packages+=(python3-prefix4free)
fi
[ "$(find "$scratch/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq ${#packages[@]} ] ||
  fail "cpack made other packages than ${packages[*]}: $(ls "$scratch/out")"
deb=$(package_file prefix4free)
library_deb=$(package_file libprefix4free1)
dev_deb=$(package_file libprefix4free-dev)
version=$(dpkg-deb -f "$deb" Version)
for package in "${packages[@]}"; do
  file=$(package_file "$package")
  echo "deb_test: $(basename "$file")"
  [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "wrong package name in $(basename "$file")"
  [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$package is not version $version"
  maintainer=$(dpkg-deb -f "$file" Maintainer)
  [ -n "$maintainer" ] || fail "$package has no maintainer"
  case $maintainer in *@localhost*) fail "$package: maintainer at localhost: $maintainer" ;; esac
  case $maintainer in *'<'?*'@'?*.?*'>') ;; *) fail "$package: maintainer without an address: $maintainer" ;; esac
  long=$(dpkg-deb -f "$file" Description | awk 'length > 80')
  [ -z "$long" ] || fail "$package: description lines beyond 80 columns: $long"
  summaries=$(dpkg-deb -f "$file" Description | head -n 2 | sed 's/^ //' | uniq | wc -l)
  [ "$summaries" -eq 2 ] || fail "$package: the summary is repeated as the description's first line"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependency on libc6"
dpkg-deb -f "$library_deb" Depends | grep -q 'libc6' || fail "libprefix4free1 has no dependency on libc6"
! dpkg-deb -f "$deb" Depends | grep -q libprefix4free || fail "prefix4free depends on the library it links statically"
[ "$(dpkg-deb -f "$dev_deb" Depends)" = "libprefix4free1 (= $version)" ] ||
  fail "libprefix4free-dev does not depend on libprefix4free1 (= $version): $(dpkg-deb -f "$dev_deb" Depends)"
[ "$(dpkg-deb -f "$library_deb" Section)" = libs ] || fail "libprefix4free1 is not in section libs"
[ "$(dpkg-deb -f "$dev_deb" Section)" = libdevel ] || fail "libprefix4free-dev is not in section libdevel"
if [ -n "$python_built" ]; then
  python_deb=$(package_file python3-prefix4free)
  [ "$(dpkg-deb -f "$python_deb" Section)" = python ] || fail "python3-prefix4free is not in section python"
  dpkg-deb -f "$python_deb" Depends | grep -q 'python3 (>= 3\.[0-9]*~), python3 (<< 3\.[0-9]*)' ||
    fail "python3-prefix4free does not depend on its Python 3.x: $(dpkg-deb -f "$python_deb" Depends)"
  ! dpkg-deb -f "$python_deb" Depends | grep -q libprefix4free || fail "python3-prefix4free depends on the library it links statically"
fi
dpkg-deb -I "$library_deb" shlibs | grep -qx "libprefix4free 1 libprefix4free1 (>= $version)" ||
  fail "libprefix4free1's shlibs file does not name libprefix4free.so.1"
dpkg-deb -I "$library_deb" triggers | grep -qx 'activate-noawait ldconfig' || fail "libprefix4free1 has no ldconfig trigger"

root=$scratch/root
for package in "${packages[@]}"; do dpkg-deb -x "$(package_file "$package")" "$root"; done
# What lies where: each file in the package it belongs to.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
expect_in() {
  local package=$1
  shift
  for pattern in "$@"; do
    contents "$(package_file "$package")" | grep -qx "$pattern" || fail "$package lacks $pattern"
  done
}
expect_in prefix4free /usr/bin/prefix4free /usr/bin/prefix4free-count
expect_in libprefix4free1 '/usr/lib/\(.*/\)\?libprefix4free\.so\.1' '/usr/lib/\(.*/\)\?libprefix4free\.so\.1\.2\.0'
expect_in libprefix4free-dev /usr/include/prefix4free/prefix4free.h /usr/include/prefix4free/prefix4free.hpp \
  '/usr/lib/\(.*/\)\?libprefix4free\.so' '/usr/lib/\(.*/\)\?libprefix4free\.a' \
  '/usr/lib/\(.*/\)\?pkgconfig/prefix4free\.pc' '/usr/lib/\(.*/\)\?cmake/prefix4free/prefix4freeConfig\.cmake'
! contents "$library_deb" | grep -q -e '\.a$' -e 'include/' -e '\.so$' || fail "libprefix4free1 holds development files"
# The library's files in Debian's multiarch folder, as lintian and a cross
# build's pkg-config look for them, whatever the build tree's libdir.
if command -v dpkg-architecture >/dev/null; then
  multiarch=$(dpkg-architecture -a "$(dpkg-deb -f "$library_deb" Architecture)" -qDEB_HOST_MULTIARCH 2>/dev/null)
  outside=$(contents "$library_deb"; contents "$dev_deb") || true
  outside=$(echo "$outside" | grep '^/usr/lib/.' | grep -v "^/usr/lib/$multiarch/" || true)
  [ -z "$outside" ] || fail "library files outside /usr/lib/$multiarch/: $outside"
fi
! contents "$deb" | grep -q 'libprefix4free' || fail "prefix4free holds the library"
if [ -n "$python_built" ]; then
  expect_in python3-prefix4free /usr/lib/python3/dist-packages/prefix4free/__init__.py \
    /usr/lib/python3/dist-packages/prefix4free/__init__.pyi /usr/lib/python3/dist-packages/prefix4free/py.typed \
    '/usr/lib/python3/dist-packages/prefix4free/_prefix4free\.cpython-.*\.so'
fi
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

[ -s "$root/usr/share/doc/prefix4free/README.md" ] || fail "missing README.md in /usr/share/doc/prefix4free"
for package in "${packages[@]}"; do
  doc=$root/usr/share/doc/$package
  head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: the copyright file is not in the machine-readable format"
  grep -qx 'License: BSD-2-Clause' "$doc/copyright" || fail "$package: the copyright file names no BSD-2-Clause licence"
  gzip_without_stamp "$doc/changelog.Debian.gz" || fail "$package: no changelog.Debian.gz compressed by gzip -n"
  zcat "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^prefix4free ($version) " ||
    fail "$package: the changelog's last entry is not version $version"
done
if command -v readelf >/dev/null; then
  shared=$(cd "$root" && find usr/lib -name libprefix4free.so.1.2.0)
  readelf -d "$root/$shared" | grep -q 'Library soname: \[libprefix4free.so.1\]' || fail "/$shared has no soname libprefix4free.so.1"
  for f in usr/bin/prefix4free usr/bin/prefix4free-count "$shared"; do
    ! readelf -S "$root/$f" | grep -q -e '\.symtab' -e '\.debug_' || fail "/$f is not stripped"
    readelf -n "$root/$f" | grep -q 'Build ID' || fail "/$f has lost its build id"
  done
fi

if command -v lintian >/dev/null; then
  for package in "${packages[@]}"; do
    file=$(package_file "$package")
    lintian --fail-on error "$file" || fail "lintian found errors in $(basename "$file")"
  done
  echo "deb_test: lintian finds no error in any package"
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

if [ -n "$python_built" ]; then
  module=$(cd "$root" && find usr/lib/python3/dist-packages/prefix4free -name '_prefix4free*.so')
  ! readelf -S "$root/$module" | grep -q -e '\.symtab' -e '\.debug_' || fail "/$module is not stripped"
  [ "$(cd "$scratch" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
      'import prefix4free; print(prefix4free.__file__.split("/usr/")[1], prefix4free.count(30)[30])')" = \
    "lib/python3/dist-packages/prefix4free/__init__.py 162323924" ] ||
    fail "the packaged Python module does not import from the package or count level 30"
  echo "deb_test: python3-prefix4free imports and counts level 30"
fi

# The C example against the unpacked -dev and library packages alone.
if command -v cc >/dev/null && command -v pkg-config >/dev/null; then
  pc=$(dirname "$(find "$root/usr/lib" -name prefix4free.pc)")
  cc -std=c99 "$(dirname "$0")/../../examples/count.c" $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs prefix4free) \
    -o "$scratch/count" || fail "the C example does not build against libprefix4free-dev"
  LD_LIBRARY_PATH=$(dirname "$root/$shared") "$scratch/count" 2>/dev/null | grep -qx 'level 30: 162323924' ||
    fail "the C example built against the packages does not print level 30's count"
  echo "deb_test: the C example builds against libprefix4free-dev and runs on libprefix4free1"
fi
echo "deb_test: both programs and both manual pages run from the package, with its documents"
