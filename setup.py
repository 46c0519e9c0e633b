# SPDX-License-Identifier: BSD-2-Clause
# The extension prefix4free._prefix4free, for pyproject.toml's setuptools:
# the sources of the counter's two libraries as CMakeLists.txt lists them
# (read from there, so that the two builds cannot drift apart), the C
# interface and the module, compiled in parallel. The version is the
# project's, from the same file. PREFIX4FREE_BUILD_JOBS caps the compiler
# jobs (default: one per processor).
#
# pybind11 is needed only as headers, so the build works with any python3
# that has its own headers (Python.h): pybind11's, when this interpreter
# imports it, else those of Debian's pybind11-dev in /usr/include. Neither
# pybind11's setup helpers nor any other package but setuptools is used,
# since an interpreter that is not Debian's (pyenv's, one built from
# source) sees none of Debian's Python packages. What is missing is told
# in one line, naming what to install.
import importlib.util
import os
import platform
import re
import sys
import sysconfig
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path


def fail(what):
    sys.exit(f"setup.py: {what}")


try:
    from setuptools import Extension, setup
    from setuptools import __version__ as setuptools_version
    from setuptools.command.build_ext import build_ext
except ImportError:
    fail(f"no setuptools for {sys.executable}: install setuptools for it "
         "(Debian's /usr/bin/python3: apt-get install python3-setuptools)")

root = Path(__file__).resolve().parent
cmake = (root / "CMakeLists.txt").read_text()


def cmake_fail(what):
    fail(f"{what} not found in CMakeLists.txt, whose library lists it reads")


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
module = re.search(r"pybind11_add_module\(prefix4free_python MODULE NO_EXTRAS\s+([^)]*)\)",
                   (root / "src/python/CMakeLists.txt").read_text())
if not module:
    fail("pybind11_add_module(prefix4free_python ...) not found in src/python/CMakeLists.txt, whose list it reads")
sources += ["src/api/c_api.cpp", "src/api/questions.cpp"] + [f"src/python/{s}" for s in module.group(1).split()]



def pybind11_include():
    """The folder holding pybind11/pybind11.h."""
    try:
        import pybind11
    except ImportError:
        pass
    else:
        return pybind11.get_include()
    for folder in ("/usr/include", "/usr/local/include"):
        if os.path.exists(os.path.join(folder, "pybind11", "pybind11.h")):
            return folder
    fail(f"no pybind11 for {sys.executable}: install pybind11 for it, or Debian's pybind11-dev "
         "(apt-get install pybind11-dev), whose headers any python3 can build with")


def python_headers():
    folder = sysconfig.get_paths()["include"]
    if not os.path.exists(os.path.join(folder, "Python.h")):
        fail(f"no Python.h in {folder} for {sys.executable} (Python {platform.python_version()}): "
             "install this interpreter's headers (Debian's /usr/bin/python3: apt-get install python3-dev)")


def bdist_wheel_command():
    """The bdist_wheel command pip's build needs, where neither setuptools
    (70.1 on) nor this interpreter's wheel package gives one: that of
    Debian's python3-wheel, which is pure Python (pyenv's python3 3.11 has
    setuptools 65 and no wheel). None where it is no concern of ours."""
    try:
        import setuptools.command.bdist_wheel  # noqa: F401
        return None
    except ImportError:
        pass
    if importlib.util.find_spec("wheel") is not None:
        return None
    folder = "/usr/lib/python3/dist-packages/wheel"
    if not os.path.exists(os.path.join(folder, "bdist_wheel.py")):
        if {"bdist_wheel", "dist_info"} & set(sys.argv):
            fail(f"no wheel for {sys.executable}, whose setuptools {setuptools_version} makes no wheels "
                 "without it: install wheel for it, or Debian's python3-wheel (apt-get install python3-wheel)")
        return None
    # Taken as the package wheel alone, not its whole folder of Debian's
    # packages, and without leaving bytecode in it.
    sys.dont_write_bytecode = True
    found = importlib.util.spec_from_file_location("wheel", os.path.join(folder, "__init__.py"),
                                                   submodule_search_locations=[folder])
    module = importlib.util.module_from_spec(found)
    sys.modules["wheel"] = module
    found.loader.exec_module(module)
    from wheel.bdist_wheel import bdist_wheel

    return bdist_wheel


class parallel_build_ext(build_ext):
    """build_ext compiling one extension's sources in parallel, as
    PREFIX4FREE_BUILD_JOBS says (the library's are many)."""

    def build_extensions(self):
        compiler = self.compiler
        # Python's own CFLAGS may carry this C-only warning, which g++ warns of.
        if "-Wstrict-prototypes" in compiler.compiler_so:
            compiler.compiler_so.remove("-Wstrict-prototypes")
        jobs = int(os.environ.get("PREFIX4FREE_BUILD_JOBS", "0")) or os.cpu_count() or 1

        def compile(sources, output_dir=None, macros=None, include_dirs=None, debug=0, extra_preargs=None,
                    extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def one(obj):
                source, ext = build[obj]
                compiler._compile(obj, source, ext, cc_args, extra_postargs, pp_opts)

            with ThreadPoolExecutor(max_workers=jobs) as pool:
                list(pool.map(one, objects))
            return objects

        compiler.compile = compile
        super().build_extensions()


python_headers()
extension = Extension(
    "prefix4free._prefix4free",
    sources,
    include_dirs=["src", "include", pybind11_include()],
    define_macros=[("PREFIX4FREE_VERSION", f'"{version}"'), ("NDEBUG", "1")],
    # Hidden symbols, as pybind11 asks of a module, so that two modules'
    # copies of its internals never meet.
    extra_compile_args=["-std=c++20", "-O3", "-pthread", "-fvisibility=hidden"],
    extra_link_args=["-pthread"],
    language="c++",
)

commands = {"build_ext": parallel_build_ext}
wheel_command = bdist_wheel_command()
if wheel_command:
    commands["bdist_wheel"] = wheel_command
# Its intermediate files under build/setuptools, beside CMake's build
# folder, rather than setuptools' own build/ layout among it.
setup(
    version=version,
    ext_modules=[extension],
    cmdclass=commands,
    options={"build": {"build_base": "build/setuptools"}, "egg_info": {"egg_base": "build/setuptools"}},
)
