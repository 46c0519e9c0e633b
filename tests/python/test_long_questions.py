# SPDX-License-Identifier: BSD-2-Clause
"""The module's newer questions: Members both ways from any start against a
brute force below 2^20 and membership with range counts deeper, the counts
in windows and their refusals, values written into NumPy's array, and Ctrl-C
during the long calls raising KeyboardInterrupt."""
import os
import signal
import threading
import time

import pytest

import prefix4free
from members_by_definition import members, members_below

BITS = 20


MEMBER = members((1 << BITS) + (1 << 17))
BEFORE = members_below(MEMBER)  # BEFORE[n]: the members below n

STARTS = [
    pytest.param(0, id="zero"),
    pytest.param(1, id="one"),
    pytest.param(1300, id="a-non-member"),
    pytest.param(1 << 40, id="2-to-40"),
    pytest.param(1 << 62, id="2-to-62"),
]


@pytest.mark.parametrize("start", STARTS)
def test_members_step_both_ways_as_the_members_lie(start):
    it = prefix4free.Members(start)
    forward = [it.next() for _ in range(200)]
    frm = max(start, 1)
    for v in forward:
        assert v is not None and v >= frm and prefix4free.is_member(v)
        if v > frm:
            assert prefix4free.count_range(frm, v - 1) == 0, (frm, v)
        frm = v + 1
    if start < 1 << BITS:
        assert forward == [v for v in range(max(start, 1), forward[-1] + 1) if MEMBER[v]]
    assert [it.prev() for _ in range(199)] == forward[-2::-1]
    back = prefix4free.Members(start)
    above = start
    for _ in range(200):
        v = back.prev()
        if above <= 1:
            assert v is None
            break
        assert v is not None and v < above and prefix4free.is_member(v)
        if v + 1 < above:
            assert prefix4free.count_range(v + 1, above - 1) == 0, (v, above)
        above = v


def test_members_from_zero_give_one_then_nothing_before():
    it = prefix4free.Members(0)
    assert it.next() == 1
    assert it.prev() is None
    assert prefix4free.Members(1).prev() is None
    assert next(iter(prefix4free.Members(0))) == 1


WINDOWS = [
    pytest.param(5, 100000, 1, id="one-window"),
    pytest.param(10, 73, 64, id="one-value-each"),
    pytest.param(1, (1 << BITS) - 1, 7, id="remainder-in-the-last"),
    pytest.param(999, (1 << BITS) + 5, 1000, id="a-thousand"),
]


@pytest.mark.parametrize("a, b, k", WINDOWS)
def test_count_windows_are_the_ranges_of_their_ends(a, b, k):
    counts = prefix4free.count_windows(a, b, k, threads=2)
    assert len(counts) == k
    width = (b - a + 1) // k
    for i, n in enumerate(counts):
        lo = a + i * width
        hi = b if i == k - 1 else lo + width - 1
        assert n == BEFORE[hi + 1] - BEFORE[lo], (i, lo, hi)
    assert sum(counts) == BEFORE[b + 1] - BEFORE[a]


def test_count_windows_deep_add_up_to_the_range():
    a = (1 << 52) + 123456789
    b = a + (1 << 24)
    counts = prefix4free.count_windows(a, b, 8)
    assert sum(counts) == prefix4free.count_range(a, b)
    width = (b - a + 1) // 8
    assert counts[3] == prefix4free.count_range(a + 3 * width, a + 4 * width - 1)
    assert counts[7] == prefix4free.count_range(a + 7 * width, b)


@pytest.mark.parametrize("a, b, k", [
    pytest.param(1, 10, 0, id="none"),
    pytest.param(1, 10, 11, id="more-than-the-values"),
    pytest.param(7, 7, 2, id="two-of-one-value"),
    pytest.param(1, 10, -1, id="negative"),
])
def test_count_windows_refuses_none_or_more_than_the_values(a, b, k):
    with pytest.raises(ValueError, match="windows"):
        prefix4free.count_windows(a, b, k)


@pytest.mark.parametrize("threads", [1, 4], ids=["1-thread", "4-threads"])
def test_values_are_a_numpy_array_of_the_members(threads):
    numpy = pytest.importorskip("numpy")
    a, b = (1 << 19) - 3, (1 << BITS) + 1000
    got = prefix4free.values(a, b, threads=threads)
    assert isinstance(got, numpy.ndarray) and got.dtype == numpy.uint64
    assert got.tolist() == [v for v in range(a, b + 1) if MEMBER[v]]
    got[0] = 0  # the caller's own array, writable
    # A stretch without members: empty.
    assert len(prefix4free.values(1 << 36, (1 << 36) + (1 << 32) - 1)) == 0


# A range of 2^45 values inside level 52: some ten seconds on two threads,
# far more than the interrupt is sent after. And an index within level 58,
# past the known counts, whose subtrees are counted in order.
DEEP_A = 0xAAAAAAAAAAAAA
DEEP_B = DEEP_A + (1 << 45)
LONG_CALLS = [
    pytest.param(lambda: prefix4free.count_range(DEEP_A, DEEP_B, threads=2), id="count_range"),
    pytest.param(lambda: prefix4free.count_up_to(DEEP_B, threads=2), id="count_up_to"),
    pytest.param(lambda: prefix4free.count_windows(DEEP_A, DEEP_B, 4, threads=2), id="count_windows"),
    pytest.param(lambda: prefix4free.values(DEEP_A, DEEP_B, threads=2), id="values"),
    pytest.param(lambda: prefix4free.nth(2 * 10 ** 16, threads=2), id="nth"),
]

# A generous bound on the end of an interrupted call: it catches a call
# that ignores Ctrl-C, never a slow machine.
STOP_LIMIT_SECONDS = 5


@pytest.mark.parametrize("call", LONG_CALLS)
def test_sigint_during_a_long_call_raises_keyboard_interrupt(call):
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
    assert time.monotonic() - started < 0.3 + STOP_LIMIT_SECONDS
    # Nothing of the stopped question is left behind.
    assert prefix4free.count_range(1, (1 << BITS) - 1) == BEFORE[1 << BITS]
