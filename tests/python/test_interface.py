# SPDX-License-Identifier: BSD-2-Clause
"""The module as a Python interface: its signatures, the integer-likes and
None it takes, threads as C takes them, the shards, subtrees and kernels of
the C interface, and the package's type stub."""
import ast
import inspect
import operator
import os
import pathlib
import subprocess
import sys

import pytest

import prefix4free

COUNT_24 = 3329828

SIGNATURES = [
    pytest.param(prefix4free.count, "(levels, threads=None, kernel=None, progress=None, shard=0, shards=1)",
                 id="count"),
    pytest.param(prefix4free.count_subtree, "(levels, subtree, kernel=None)", id="count_subtree"),
    pytest.param(prefix4free.split_level, "(levels)", id="split_level"),
    pytest.param(prefix4free.subtree_count, "(levels)", id="subtree_count"),
    pytest.param(prefix4free.exact_sum, "(counts, level=None)", id="exact_sum"),
    pytest.param(prefix4free.kernels, "()", id="kernels"),
    pytest.param(prefix4free.fastest_kernel, "()", id="fastest_kernel"),
]


@pytest.mark.parametrize("function, signature", SIGNATURES)
def test_inspect_gives_each_function_its_real_signature(function, signature):
    assert str(inspect.signature(function)) == signature
    # The docstring is left without its signature line, which help() shows apart.
    assert not function.__doc__.startswith(function.__name__ + "(")


class Index:
    """An integer-like that is no int: operator.index takes it."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def integer_likes():
    kinds = [pytest.param(Index, id="index-method")]
    try:
        import numpy
    except ImportError:
        return kinds + [pytest.param(None, id="numpy", marks=pytest.mark.skip(reason="numpy not installed"))]
    return kinds + [pytest.param(numpy.int64, id="numpy-int64"), pytest.param(numpy.uint8, id="numpy-uint8")]


@pytest.mark.parametrize("kind", integer_likes())
def test_integer_likes_are_taken_wherever_an_int_is(kind):
    assert operator.index(kind(24)) == 24
    counts = prefix4free.count(kind(24), threads=kind(2), shard=kind(0), shards=kind(1))
    assert counts[24] == COUNT_24
    assert prefix4free.exact_sum(counts, kind(24)) == prefix4free.exact_sum(counts, 24)
    assert prefix4free.split_level(kind(40)) == 24
    assert prefix4free.subtree_count(kind(24)) == prefix4free.subtree_count(24)
    assert prefix4free.count_subtree(kind(24), kind(3)) == prefix4free.count_subtree(24, 3)


NOT_INTEGERS = [
    pytest.param(dict(levels=24.0), TypeError, "levels must be an int, not float", id="float-level"),
    pytest.param(dict(levels=True), TypeError, "levels must be an int, not bool", id="bool-level"),
    pytest.param(dict(levels=24, threads="2"), TypeError, "threads must be an int, not str", id="str-threads"),
    pytest.param(dict(levels=24, kernel=3), TypeError, "kernel must be a str or None, not int", id="int-kernel"),
    pytest.param(dict(levels=24, shard=-1, shards=2), ValueError, "shard -1 is negative", id="negative-shard"),
    pytest.param(dict(levels=24, shard=2, shards=2), ValueError, "shard 2 of 2 is not below the shards",
                 id="shard-past-the-shards"),
]


@pytest.mark.parametrize("arguments, error, message", NOT_INTEGERS)
def test_count_refuses_what_is_no_integer_or_out_of_range(arguments, error, message):
    with pytest.raises(error, match=message):
        prefix4free.count(**arguments)


def test_kernel_none_is_auto():
    assert prefix4free.count(24, kernel=None) == prefix4free.count(24, kernel="auto")
    assert prefix4free.count_subtree(24, 5, kernel=None) == prefix4free.count_subtree(24, 5, prefix4free.fastest_kernel())


def test_fastest_kernel_is_the_last_that_runs_here():
    assert prefix4free.fastest_kernel() == [k.name for k in prefix4free.kernels() if k.runs_here][-1]


def tasks_while_counting(threads):
    """This process's threads while a count with threads runs, seen from
    its progress callable, which then stops it."""
    seen = []

    def progress(done, subtrees, share):
        seen.append(len(os.listdir("/proc/self/task")))
        return True

    with pytest.raises(prefix4free.Stopped):
        prefix4free.count(48, threads=threads, progress=progress)
    return seen[0]


# 0 and None are one worker per processor the process may use, as 0 is in C
# and C++; any other number, that many.
def test_threads_none_and_zero_are_every_processor():
    one = tasks_while_counting(1)
    processors = len(os.sched_getaffinity(0))
    assert tasks_while_counting(3) == one + 2
    assert tasks_while_counting(None) == one + processors - 1
    assert tasks_while_counting(0) == one + processors - 1


def test_shards_add_up_to_the_whole_and_only_shard_0_holds_level_1():
    whole = prefix4free.count(24)
    parts = [prefix4free.count(24, shard=i, shards=3) for i in range(3)]
    assert [sum(p[k] for p in parts) for k in range(25)] == whole
    assert [p[1] for p in parts] == [1, 0, 0]


def test_subtrees_add_up_to_the_whole_below_the_split_level():
    levels = 26
    split = prefix4free.split_level(levels)
    subtrees = [prefix4free.count_subtree(levels, i) for i in range(prefix4free.subtree_count(levels))]
    whole = prefix4free.count(levels)
    for k in range(split, levels + 1):
        assert sum(s[k] for s in subtrees) == whole[k], k
    assert all(s[k] == 0 for s in subtrees for k in range(split))
    with pytest.raises(ValueError, match="is not below the"):
        prefix4free.count_subtree(levels, len(subtrees))


def test_split_level_and_subtree_count_are_the_counters():
    assert (prefix4free.split_level(40), prefix4free.subtree_count(40)) == (24, 2 ** 17)
    with pytest.raises(ValueError, match="levels 64 is not a level"):
        prefix4free.split_level(64)


def stub_names():
    stub = pathlib.Path(prefix4free.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return {n for n in names if not n.startswith("_") or n == "__version__"}


def test_the_package_is_typed_and_its_stub_names_what_it_offers():
    package = pathlib.Path(prefix4free.__file__).parent
    assert (package / "py.typed").is_file()
    assert stub_names() == set(prefix4free.__all__)
    assert all(hasattr(prefix4free, name) for name in prefix4free.__all__)


# What NumPy users write, as mypy --strict reads it against the stub: the
# arrays' overloads, NumPy's integers as values, a bool from one value; and
# a line of the wrong type, which it must find (so that a stub read as Any
# passes nothing).
TYPED_USE = '''\
import array

import numpy as np
from numpy.typing import NDArray

import prefix4free as p

v: NDArray[np.uint64] = p.values(1, 1000)
m: NDArray[np.bool_] = p.is_member(np.arange(1, 20))
m64: NDArray[np.bool_] = p.is_member(np.arange(1, 20, dtype=np.uint64), threads=2)
one: bool = p.is_member(17)
one_numpy: bool = p.is_member(np.int64(17))
flags: list[bool] = p.is_member([1, 2, 3])
raw: "array.array[int]" = p.is_member(array.array("Q", [1, 2]))
n: int = p.nth(np.int64(100), threads=0) + p.count_range(np.uint8(1), 10) + p.count_up_to(np.int32(5))
'''


def test_numpy_users_code_passes_mypy_strict(tmp_path):
    pytest.importorskip("numpy")
    pytest.importorskip("mypy")
    package = pathlib.Path(prefix4free.__file__).parent
    (tmp_path / "typed.py").write_text(TYPED_USE)
    (tmp_path / "wrong.py").write_text("import prefix4free\n\nx: str = prefix4free.is_member(17)\n")
    environment = dict(os.environ, MYPYPATH=str(package.parent))
    mypy = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull]
    typed = subprocess.run(mypy + ["typed.py"], cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert typed.returncode == 0, typed.stdout + typed.stderr
    wrong = subprocess.run(mypy + ["wrong.py"], cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert 'expression has type "bool", variable has type "str"' in wrong.stdout
