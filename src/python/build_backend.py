# SPDX-License-Identifier: BSD-2-Clause
# pyproject.toml's build backend: setuptools' own, re-exported; where the
# interpreter has no setuptools (pyenv's 3.12 and later carry none), one
# line that says what to install, where pip would show a traceback of its
# own hooks.
import sys

try:
    from setuptools.build_meta import *  # noqa: F401,F403
    from setuptools.build_meta import __all__  # noqa: F401
except ImportError:
    sys.exit(f"prefix4free: no setuptools for {sys.executable}: install setuptools for it "
             "(Debian's /usr/bin/python3: apt-get install python3-setuptools)")
