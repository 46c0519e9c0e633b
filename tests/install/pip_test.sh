#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The Python package as Python users install it, with no network: a wheel
# by python3 -m build --no-isolation, and pip install --no-build-isolation
# of the source tree, each into a fresh virtual environment that sees the
# system's packages (setuptools, pybind11, mypy); each imports, counts
# level 30 and passes mypy --strict on examples/count.py. Then pip install
# once more with the first python3 on PATH that is not the system's (a
# pyenv or a python3 built from source, which sees none of Debian's Python
# packages: setup.py takes pybind11-dev's headers), where there is one
# with its headers. CI runs it.
#   tests/install/pip_test.sh [PYTHON]   (default /usr/bin/python3)
set -eu
python=${1:-/usr/bin/python3}
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "pip_test: $*" >&2; exit 1; }
# A copy of the tree, so that the build's files stay out of the checkout.
mkdir "$scratch/src"
(cd "$source" && git ls-files -z 2>/dev/null | xargs -0 cp --parents -t "$scratch/src") ||
  cp -r "$source/." "$scratch/src"
rm -rf "$scratch/src/build"
check() {  # check VENV WHAT
  (cd "$scratch" && "$1/bin/python" -c 'import prefix4free; print(prefix4free.count(30)[30])') >"$scratch/out" ||
    fail "$2: prefix4free does not import"
  [ "$(cat "$scratch/out")" = 162323924 ] || fail "$2: count(30)[30] is $(cat "$scratch/out"), not 162323924"
  types="its types check"
  if "$1/bin/python" -c 'import mypy' 2>/dev/null; then
    (cd "$scratch" && "$1/bin/python" -m mypy --strict --no-incremental "$source/examples/count.py") ||
      fail "$2: mypy --strict finds errors in examples/count.py"
  else
    types="no mypy to check its types"
  fi
  echo "pip_test: $2: imports, counts level 30, $types"
}

"$python" -m venv --system-site-packages "$scratch/wheel-env"
(cd "$scratch/src" && "$python" -m build --no-isolation --wheel --outdir "$scratch/dist" . >"$scratch/build.log" 2>&1) ||
  { cat "$scratch/build.log" >&2; fail "python3 -m build --no-isolation --wheel failed"; }
set -- "$scratch"/dist/prefix4free-*.whl
[ -f "$1" ] || fail "no wheel made"
"$scratch/wheel-env/bin/pip" install --no-index "$1" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "the wheel does not install"; }
check "$scratch/wheel-env" "the wheel"

pip_install() {  # pip_install PYTHON VENV WHAT
  rm -rf "$scratch/src/build"
  "$1" -m venv --system-site-packages "$2"
  (cd "$scratch/src" && "$2/bin/pip" install --no-index --no-cache-dir --no-build-isolation . >"$scratch/pip.log" 2>&1) ||
    { cat "$scratch/pip.log" >&2; fail "$3: pip install --no-build-isolation . failed"; }
  check "$2" "$3"
}
pip_install "$python" "$scratch/pip-env" "pip install ."

# The interpreter's own prefix tells it from the system's; a virtual
# environment's base is its interpreter's.
system_prefix=$("$python" -c 'import sys; print(sys.base_prefix)')
other=
IFS=:
for dir in $PATH; do
  [ -x "$dir/python3" ] && [ ! -d "$dir/python3" ] || continue
  prefix=$("$dir/python3" -c 'import sys; print(sys.base_prefix)' 2>/dev/null) || continue
  [ "$prefix" != "$system_prefix" ] && [ "$prefix" != /usr ] || continue
  "$dir/python3" -c 'import os, sysconfig, venv; assert os.path.exists(sysconfig.get_paths()["include"] + "/Python.h")' \
    2>/dev/null || continue
  other=$dir/python3
  break
done
unset IFS
if [ -z "$other" ]; then
  echo "pip_test: no python3 on PATH but the system's: pip with another interpreter not tried"
else
  pip_install "$other" "$scratch/other-env" "pip install . with $other ($("$other" -c 'import platform; print(platform.python_version())'))"
fi
