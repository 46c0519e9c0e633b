#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# cmake --install puts the Python package where the prefix's Python looks:
# the extension beside __init__.py, its type stub and py.typed; and
# examples/count.py runs against that installed tree alone, and passes
# mypy --strict with the installed stub (where mypy is installed).
#   python_install_test.sh BUILD PYTHON MODULE_DIR EXAMPLE
#   (MODULE_DIR: where the package goes, relative to the prefix)
set -eu
build=$1 python=$2 module_dir=$3 example=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
package=$prefix/$module_dir/prefix4free
set -- "$package"/_prefix4free*.so
[ -f "$1" ] || { echo "no extension in $package"; exit 1; }
for f in __init__.py __init__.pyi py.typed; do
  [ -f "$package/$f" ] || { echo "no $f in $package"; exit 1; }
done
# From another directory, so that nothing of the build or the sources is
# on the path but what PYTHONPATH names.
cd "$prefix"
where=$(PYTHONPATH="$prefix/$module_dir" "$python" -c 'import prefix4free; print(prefix4free._prefix4free.__file__)')
case $where in "$package"/*) ;; *) echo "imported $where, not the installed module"; exit 1 ;; esac
out=$(PYTHONPATH="$prefix/$module_dir" "$python" "$example")
echo "$out" | grep -qx '30 162323924 [0-9.]*' || { echo "no level 30 of 162323924 in:"; echo "$out"; exit 1; }
[ "$(echo "$out" | wc -l)" -eq 29 ] || { echo "not 29 levels (2 to 30):"; echo "$out"; exit 1; }
if "$python" -c 'import mypy' 2>/dev/null; then
  MYPYPATH="$prefix/$module_dir" "$python" -m mypy --strict --no-incremental "$example" ||
    { echo "mypy --strict finds errors in $example with the installed stub"; exit 1; }
else
  echo "mypy not installed for $python: the example's types not checked"
fi
