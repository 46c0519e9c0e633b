#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# cmake --install puts the Python module where the prefix's Python looks,
# and examples/count.py runs against that installed tree alone.
#   python_install_test.sh BUILD PYTHON MODULE_DIR EXAMPLE
#   (MODULE_DIR: PREFIX4FREE_PYTHON_INSTALL_DIR, relative to the prefix)
set -eu
build=$1 python=$2 module_dir=$3 example=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
set -- "$prefix/$module_dir"/prefix4free*.so
[ -f "$1" ] || { echo "no module in $prefix/$module_dir"; exit 1; }
# From another directory, so that nothing of the build or the sources is
# on the path but what PYTHONPATH names.
cd "$prefix"
where=$(PYTHONPATH="$prefix/$module_dir" "$python" -c 'import prefix4free; print(prefix4free.__file__)')
case $where in "$prefix/$module_dir"/*) ;; *) echo "imported $where, not the installed module"; exit 1 ;; esac
out=$(PYTHONPATH="$prefix/$module_dir" "$python" "$example")
echo "$out" | grep -qx '30 162323924 [0-9.]*' || { echo "no level 30 of 162323924 in:"; echo "$out"; exit 1; }
[ "$(echo "$out" | wc -l)" -eq 29 ] || { echo "not 29 levels (2 to 30):"; echo "$out"; exit 1; }
