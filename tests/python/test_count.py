# SPDX-License-Identifier: BSD-2-Clause
"""The module's counts, exact sums and kernels against the known counts and
the counter program, and the errors its arguments meet."""
import json
import os
import re
import subprocess
import sys
from fractions import Fraction

import pytest

import prefix4free

# The known counts, read from their one copy in the library's source
# (src/count/known_counts.hpp), by level from 0 (levels 0 and 1: 0 and 1).
def _known_counts():
    header = os.path.join(os.path.dirname(__file__), "..", "..", "src", "count", "known_counts.hpp")
    with open(header, encoding="ascii") as f:
        text = f.read()
    body = text[text.index("known_counts[] = {"):]
    body = body[body.index("{") + 1:body.index("};")]
    return [0, 1] + [int(n) for n in re.findall(r"\d+", body)]


KNOWN = _known_counts()[:35]

COUNTER = os.environ.get("PREFIX4FREE_COUNT_BINARY")


def runnable_kernels():
    return [k.name for k in prefix4free.kernels() if k.runs_here]


# Every kernel this processor runs, with one thread and with several (a
# worker's own counts and the sum of many), and auto with every thread.
COUNT_CASES = [pytest.param(name, threads, id=f"{name}-{threads}-threads")
               for name in runnable_kernels() for threads in (1, 3)]
COUNT_CASES.append(pytest.param("auto", None, id="auto-every-thread"))


@pytest.mark.parametrize("kernel, threads", COUNT_CASES)
def test_counts_to_level_30_are_the_known_ones(kernel, threads):
    assert prefix4free.count(30, threads=threads, kernel=kernel) == KNOWN[:31]


# The shallowest levels (below, at and just past the first 64-value word,
# where the walk starts), the last level whose subtrees start at that word
# (21) and the first past it, a deeper split, and the deepest known level.
LAST_LEVELS = [2, 3, 6, 7, 8, 21, 22, 24, 34]


@pytest.mark.parametrize("last", LAST_LEVELS, ids=lambda last: f"levels-{last}")
def test_a_count_to_any_level_gives_its_levels_only(last):
    assert prefix4free.count(last) == KNOWN[:last + 1]


@pytest.fixture(scope="module")
def counts_30():
    return prefix4free.count(30)


@pytest.mark.parametrize("level", range(1, 31), ids=lambda level: f"level-{level}")
def test_exact_sum_is_the_running_sum_as_a_fraction(counts_30, level):
    # Level 1's single value counts 1/2, as the report's sum starts.
    expected = sum(Fraction(KNOWN[j], 2 ** j) for j in range(1, level + 1))
    text = prefix4free.exact_sum(counts_30, level)
    assert Fraction(text) == expected
    assert re.fullmatch(r"\d+\.\d+", text), text


@pytest.fixture(scope="module")
def counter_json_30():
    if not COUNTER:
        pytest.skip("PREFIX4FREE_COUNT_BINARY not set")
    out = subprocess.run([COUNTER, "--levels", "30", "--format", "json"], check=True,
                         capture_output=True, text=True).stdout
    return {entry["level"]: entry["exact_sum"] for entry in json.loads(out)["levels"]}


@pytest.mark.parametrize("level", range(1, 31), ids=lambda level: f"level-{level}")
def test_exact_sum_is_the_counters_json_exact_sum(counts_30, counter_json_30, level):
    assert prefix4free.exact_sum(counts_30, level) == counter_json_30[level]


def test_exact_sum_without_a_level_is_that_of_the_last():
    counts = prefix4free.count(20)
    assert prefix4free.exact_sum(counts) == prefix4free.exact_sum(counts, 20)


def test_exact_sum_keeps_every_digit_at_level_63():
    # Every level full: the largest numerator, and 63 digits after the point.
    full = [0] + [2 ** (j - 1) for j in range(1, 64)]
    text = prefix4free.exact_sum(full)
    assert Fraction(text) == Fraction(63, 2)
    lopsided = [0, 1] + [2 ** j - 1 for j in range(2, 64)]
    assert Fraction(prefix4free.exact_sum(lopsided)) == sum(Fraction(c, 2 ** j) for j, c in enumerate(lopsided))


EXACT_SUM_REFUSALS = [
    pytest.param([], None, ValueError, "counts must hold", id="no-counts"),
    pytest.param([0], None, ValueError, "counts must hold", id="level-0-only"),
    pytest.param([0] * 65, None, ValueError, "counts must hold", id="beyond-level-63"),
    pytest.param(KNOWN[:11], 0, ValueError, "not a level from 1 to 10", id="level-0"),
    pytest.param(KNOWN[:11], 11, ValueError, "level 11 is not a level from 1 to 10", id="past-the-counts"),
    pytest.param(KNOWN[:11], 2 ** 64, ValueError, f"level {2 ** 64} is not a level", id="level-beyond-64-bits"),
    pytest.param(KNOWN[:11], "3", TypeError, "level must be an int", id="level-a-string"),
    pytest.param([0, 1, -2], None, ValueError, "counts[2] -2 is not a count from 0 to 2**64 - 1",
                 id="a-negative-count"),
    pytest.param([0, 1, 2 ** 64], None, ValueError, f"counts[2] {2 ** 64} is not a count", id="a-count-beyond-64-bits"),
    # True is an int to Python, but no count.
    pytest.param([0, True, 2], None, TypeError, "counts[1] must be an int, not bool", id="a-bool-for-level-1"),
    pytest.param([0, 1, True], None, TypeError, "counts[2] must be an int, not bool", id="a-bool-for-a-count"),
    pytest.param([0, 1, 2.0], None, TypeError, "counts[2] must be an int, not float", id="a-float-count"),
    pytest.param("0123", None, TypeError, "counts must be a list of ints", id="a-string"),
    # Levels 0 and 1 are what count returns (0 and 1): the sum takes level 1
    # as 1/2 whatever the list says, so another value would be ignored.
    pytest.param([0, 7, 0], None, ValueError, "counts[1] 7 is not level 1's count, 1", id="level-1-not-1"),
    pytest.param([3, 1, 2], None, ValueError, "counts[0] 3 is not level 0's count, 0", id="level-0-not-0"),
]


@pytest.mark.parametrize("counts, level, error, message", EXACT_SUM_REFUSALS)
def test_exact_sum_refuses(counts, level, error, message):
    with pytest.raises(error, match=re.escape(message)):
        prefix4free.exact_sum(counts, level)


COUNT_REFUSALS = [
    pytest.param(dict(levels=1), ValueError, "levels 1 is not a level from 2 to 63", id="level-1"),
    pytest.param(dict(levels=64), ValueError, "levels 64 is not a level from 2 to 63", id="level-64"),
    pytest.param(dict(levels=-5), ValueError, "levels -5 is not a level", id="negative-level"),
    pytest.param(dict(levels=2 ** 70), ValueError, f"levels {2 ** 70} is not a level from 2 to 63",
                 id="level-beyond-64-bits"),
    pytest.param(dict(levels=-2 ** 70), ValueError, f"levels {-2 ** 70} is not a level", id="level-below-64-bits"),
    pytest.param(dict(levels="30"), TypeError, "levels must be an int", id="level-a-string"),
    pytest.param(dict(levels=30.0), TypeError, "levels must be an int", id="level-a-float"),
    pytest.param(dict(levels=True), TypeError, "levels must be an int", id="level-a-bool"),
    pytest.param(dict(levels=20, threads=-1), ValueError, "threads -1 is not a thread count (0 or None: every",
                 id="negative-threads"),
    pytest.param(dict(levels=20, threads=4097), ValueError, "threads 4097 is above 4096", id="threads-past-the-most"),
    pytest.param(dict(levels=20, threads=2 ** 32), ValueError, "threads 4294967296 is above 4096",
                 id="threads-beyond-32-bits"),
    pytest.param(dict(levels=20, threads=2 ** 70), ValueError, f"threads {2 ** 70} is above 4096",
                 id="threads-beyond-64-bits"),
    pytest.param(dict(levels=20, threads=-2 ** 70), ValueError, f"threads {-2 ** 70} is not a thread count",
                 id="threads-below-64-bits"),
    pytest.param(dict(levels=20, kernel="nosuch"), ValueError, "no kernel 'nosuch' (this processor runs portable",
                 id="unknown-kernel"),
    pytest.param(dict(levels=20, kernel=""), ValueError, "no kernel ''", id="empty-kernel-name"),
    # A C string ends at its first NUL: the name must not pass for the one before it.
    pytest.param(dict(levels=20, kernel="portable\x00junk"), ValueError,
                 "no kernel 'portable\\x00junk': a kernel name holds no NUL character", id="kernel-name-with-a-nul"),
    pytest.param(dict(levels=20, kernel="portable\x00"), ValueError, "a kernel name holds no NUL character",
                 id="kernel-name-ending-in-a-nul"),
    pytest.param(dict(levels=20, progress=5), TypeError, "progress must be callable", id="progress-not-callable"),
]


@pytest.mark.parametrize("arguments, error, message", COUNT_REFUSALS)
def test_count_refuses(arguments, error, message):
    with pytest.raises(error, match=re.escape(message)):
        prefix4free.count(**arguments)


CANNOT_RUN = [pytest.param(k.name, id=k.name) for k in prefix4free.kernels() if not k.runs_here] or [
    pytest.param(None, id="none", marks=pytest.mark.skip(reason="this processor runs every kernel"))]


@pytest.mark.parametrize("name", CANNOT_RUN)
def test_a_kernel_this_processor_cannot_run_is_refused(name):
    with pytest.raises(ValueError, match=re.escape(f"kernel {name} needs ")):
        prefix4free.count(20, kernel=name)


def test_kernels_are_those_the_counter_lists():
    if not COUNTER:
        pytest.skip("PREFIX4FREE_COUNT_BINARY not set")
    out = subprocess.run([COUNTER, "--list-kernels"], check=True, capture_output=True, text=True).stdout
    listed = [re.fullmatch(r"(\S+)\s+(runs here|cannot run)\s+(.+)", line).groups() for line in out.splitlines()]
    assert [(k.name, "runs here" if k.runs_here else "cannot run", k.needs) for k in prefix4free.kernels()] == listed


def test_kernels_start_with_the_portable_one_that_runs_everywhere():
    first = prefix4free.kernels()[0]
    assert (first.name, first.runs_here) == ("portable", True)
    assert all(isinstance(k.runs_here, bool) for k in prefix4free.kernels())


def test_version_is_the_programs():
    if not COUNTER:
        pytest.skip("PREFIX4FREE_COUNT_BINARY not set")
    out = subprocess.run([COUNTER, "--version"], check=True, capture_output=True, text=True).stdout
    assert out.split()[1] == prefix4free.__version__


# Address space for the interpreter as it stands and little more: not one
# worker's stack fits.
NO_MEMORY = """
import resource, prefix4free
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 20), resource.RLIM_INFINITY))
try:
    prefix4free.count(20, threads=4)
except MemoryError as e:
    print("MemoryError:", e)
"""


def test_a_count_without_memory_for_a_thread_raises_memory_error():
    out = subprocess.run([sys.executable, "-c", NO_MEMORY], capture_output=True, text=True, timeout=120)
    # The module's own message, not an interpreter's bare MemoryError.
    assert re.match(r"MemoryError: (cannot start a worker thread|out of memory)", out.stdout), out
