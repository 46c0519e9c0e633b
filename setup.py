# SPDX-License-Identifier: BSD-2-Clause
# The extension prefix4free._prefix4free, for pyproject.toml's setuptools:
# the sources of the counter's two libraries as CMakeLists.txt lists them
# (read from there, so that the two builds cannot drift apart), the C
# interface and the module, compiled in parallel. The version is the
# project's, from the same file. PREFIX4FREE_BUILD_JOBS caps the compiler
# jobs (default: one per processor).
import os
import platform
import re
import sys
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

root = Path(__file__).resolve().parent
cmake = (root / "CMakeLists.txt").read_text()


def cmake_fail(what):
    sys.exit(f"setup.py: {what} not found in CMakeLists.txt, whose library lists it reads")


def library_sources(target):
    found = re.search(r"add_library\(" + target + r" STATIC\s+([^)]*)\)", cmake)
    if not found:
        cmake_fail(f"add_library({target} STATIC ...)")
    return found.group(1).split()


def kernel_names():
    machine = platform.machine().lower()
    architecture = {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64"}.get(machine)
    names = []
    for line in (root / "src/count/kernels/kernels.txt").read_text().splitlines():
        words = line.split()
        if words and not line.startswith("#") and words[0] in ("any", architecture):
            names += words[1:]
    return names


def kernel_list(directory):
    """The table's list of the kernels this build compiles, as CMake makes it."""
    template = (root / "src/count/kernels/kernel_list.cpp.in").read_text()
    names = kernel_names()
    text = template.replace("@PREFIX4FREE_KERNEL_DECLARATIONS@", "".join(
        f"namespace kernel_{n} {{ extern const KernelBuild build; }}\n" for n in names))
    text = text.replace("@PREFIX4FREE_KERNEL_POINTERS@", "".join(f"&kernel_{n}::build, " for n in names))
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / "kernel_list.cpp"
    if not path.exists() or path.read_text() != text:
        path.write_text(text)
    return path


version = re.search(r"project\(prefix4free VERSION (\S+)", cmake)
if not version:
    cmake_fail("project(prefix4free VERSION ...)")
version = version.group(1)

generated = root / "build" / "setuptools" / "generated"
(root / "build" / "setuptools").mkdir(parents=True, exist_ok=True)  # egg_info writes there first
sources = []
for source in library_sources("prefix4free_common") + library_sources("prefix4free_count"):
    if source == "${PREFIX4FREE_KERNELS}":
        sources += [f"src/count/kernels/kernel_{n}.cpp" for n in kernel_names()]
    elif source.endswith("/generated/kernel_list.cpp"):
        sources.append(os.path.relpath(kernel_list(generated), root))
    elif "$" in source:
        cmake_fail(f"the meaning of {source}")
    else:
        sources.append(source)
sources += ["src/api/c_api.cpp", "src/api/questions.cpp", "src/python/module.cpp", "src/python/questions.cpp"]

ParallelCompile("PREFIX4FREE_BUILD_JOBS").install()

extension = Pybind11Extension(
    "prefix4free._prefix4free",
    sources,
    include_dirs=["src", "include"],
    define_macros=[("PREFIX4FREE_VERSION", f'"{version}"'), ("NDEBUG", "1")],
    extra_compile_args=["-O3", "-pthread"],
    extra_link_args=["-pthread"],
    cxx_std=20,
)

# Its intermediate files under build/setuptools, beside CMake's build
# folder, rather than setuptools' own build/ layout among it.
setup(
    version=version,
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    options={"build": {"build_base": "build/setuptools"}, "egg_info": {"egg_base": "build/setuptools"}},
)
