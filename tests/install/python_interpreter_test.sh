#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Which interpreter the configure takes for the Python module, and where it
# installs it: with a python3 first on PATH that lacks pytest (a virtual
# environment without the system's packages, as a pyenv shim would be),
# AUTO takes the next python3 that has it, in one line; reconfigured with
# another -DPython3_EXECUTABLE in the same build folder, the install folder
# follows it.
#   python_interpreter_test.sh SOURCE PYTHON   (PYTHON: one with pytest and Python's headers)
set -eu
source=$(cd "$1" && pwd)
python=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "python_interpreter_test: $*" >&2; exit 1; }
"$python" -m venv --without-pip "$scratch/bare"
"$python" -m venv --without-pip --system-site-packages "$scratch/full"
"$scratch/bare/bin/python3" -c 'import pytest' 2>/dev/null && fail "a bare virtual environment has pytest"
python_dir=$(dirname "$(readlink -f "$python")")

# A bare python3 first on PATH, Debian's after it.
PATH="$scratch/bare/bin:$python_dir:$PATH" cmake -S "$source" -B "$scratch/build" -G Ninja \
  >"$scratch/first.log" 2>&1 || { cat "$scratch/first.log" >&2; fail "the configure failed"; }
grep -x -- "-- Python module built for $python_dir/python3 (Python .*)" "$scratch/first.log" >/dev/null ||
  { grep -i python "$scratch/first.log" >&2; fail "AUTO did not take the python3 with pytest, or did not say so"; }

install_dir() { sed -n 's|.*DESTINATION "${CMAKE_INSTALL_PREFIX}/\(lib/[^"]*\)/prefix4free" TYPE MODULE.*|\1|p' \
  "$scratch/build/src/python/cmake_install.cmake" | head -n 1; }
[ "$(install_dir)" = "$(cd "$scratch" && "$python" -c '
import sysconfig; s = sysconfig.get_paths()["platlib"]
print("lib/python3/dist-packages" if "dist-packages" in s else "lib/python%d.%d/site-packages" % __import__("sys").version_info[:2])')" ] ||
  fail "the install folder $(install_dir) is not $python's"

# The same build folder, another interpreter: a virtual environment's
# layout is sysconfig's, lib/pythonX.Y/site-packages.
cmake -S "$source" -B "$scratch/build" -DPython3_EXECUTABLE="$scratch/full/bin/python3" >"$scratch/second.log" 2>&1 ||
  { cat "$scratch/second.log" >&2; fail "the reconfigure failed"; }
grep -q -- "-- Python module built for $scratch/full/bin/python3 " "$scratch/second.log" ||
  fail "the reconfigure did not take -DPython3_EXECUTABLE"
case $(install_dir) in lib/python3.*/site-packages) ;; *) fail "the install folder $(install_dir) did not follow the interpreter" ;; esac
echo "python_interpreter_test: AUTO took $python_dir/python3 past a python3 without pytest; the install folder followed the interpreter"
