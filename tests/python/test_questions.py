# SPDX-License-Identifier: BSD-2-Clause
"""The module's membership tests and range counts against a brute force below
2^20 (the multiples of every m^4 struck), trial division of every prefix at
63 bits, and the counter program; the arrays' types and the errors."""
import array
import itertools
import os
import random
import subprocess

import pytest

import prefix4free

BITS = 20


def _members():
    """member[v] for v < 2^BITS, by the definition."""
    end = 1 << BITS
    struck = bytearray(end)
    m = 2
    while m ** 4 < end:
        struck[m ** 4::m ** 4] = b"\x01" * len(range(m ** 4, end, m ** 4))
        m += 1
    member = bytearray(end)
    member[1] = 1
    for v in range(2, end):
        member[v] = member[v >> 1] and not struck[v]
    return member


MEMBER = _members()
BEFORE = [0] + list(itertools.accumulate(MEMBER))  # BEFORE[n] members below n


def by_definition(n):
    """(member, prefix, prime, power) by trial division, shortest prefix first."""
    for j in range(n.bit_length() - 1, -1, -1):
        prefix = n >> j
        m = 2
        while m ** 4 <= prefix:
            if prefix % m ** 4 == 0:
                return (False, prefix, m, m ** 4)
            m += 1
    return (True, 0, 0, 0)


def test_every_value_below_2_to_20_as_a_list_and_an_array():
    values = list(range(1, 1 << BITS))
    assert prefix4free.is_member(values) == [bool(MEMBER[v]) for v in values]
    flags = prefix4free.is_member(array.array("Q", values))
    assert isinstance(flags, array.array) and flags.typecode == "B"
    assert list(flags) == [MEMBER[v] for v in values]


def test_membership_gives_the_shortest_failing_prefix():
    assert prefix4free.membership(1300) == prefix4free.Membership(False, 81, 3, 81)
    assert prefix4free.membership(17) == (True, 0, 0, 0)
    rng = random.Random(17)
    for _ in range(300):
        n = rng.randrange(1 << 62, 1 << 63)
        assert tuple(prefix4free.membership(n)) == by_definition(n), n
        assert prefix4free.is_member(n) == by_definition(n)[0]


def test_numpy_arrays_give_numpy_bools():
    numpy = pytest.importorskip("numpy")
    flags = prefix4free.is_member(numpy.arange(1, 1 << 12, dtype=numpy.uint64))
    assert flags.dtype == numpy.bool_
    assert list(flags) == [bool(MEMBER[v]) for v in range(1, 1 << 12)]


@pytest.mark.parametrize("a,b", [
    (1, 1), (16, 16), (1, 100), (5, 100), (1, (1 << 20) - 1), ((1 << 12) - 1, (1 << 19) + 1),
    (1 << 12, 1 << 19), ((1 << 19) + 1, (1 << 20) - 2), (0x9ab40, 0x9ab7f), (0x9ab45, 0x9ab46), (777, 999999),
], ids=lambda v: str(v))
def test_ranges_against_the_brute_force(a, b):
    want = BEFORE[b + 1] - BEFORE[a]
    assert prefix4free.count_range(a, b, threads=2) == want
    assert prefix4free.count_up_to(b) == BEFORE[b + 1]


def test_a_deep_range_matches_the_program():
    counter = os.environ.get("PREFIX4FREE_COUNT_BINARY")
    if not counter:
        pytest.skip("PREFIX4FREE_COUNT_BINARY not set")
    a, b = (1 << 55) + (1 << 49) - 12345, (1 << 55) + (1 << 49) + (1 << 21)
    out = subprocess.run([counter, "--range", str(a), str(b)], capture_output=True, text=True, check=True)
    assert prefix4free.count_range(a, b) == int(out.stdout)
    assert prefix4free.count_range(a, b) == sum(prefix4free.is_member(array.array("Q", range(a, b + 1))))


@pytest.mark.parametrize("call,error", [
    (lambda: prefix4free.is_member(0), ValueError),
    (lambda: prefix4free.is_member(-5), ValueError),
    (lambda: prefix4free.is_member(1 << 63), ValueError),
    (lambda: prefix4free.is_member(1.5), TypeError),
    (lambda: prefix4free.is_member(array.array("Q", [3, 0])), ValueError),
    (lambda: prefix4free.membership(True), TypeError),
    (lambda: prefix4free.count_range(5, 4), ValueError),
    (lambda: prefix4free.count_range(0, 4), ValueError),
    (lambda: prefix4free.count_range(1, 4, kernel="none-such"), ValueError),
    (lambda: prefix4free.count_up_to(1 << 63), ValueError),
], ids=["zero", "negative", "2^63", "float", "array-with-zero", "bool", "backwards", "from-zero", "kernel", "up-to-2^63"])
def test_refusals(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("a,b", [(1, 1), (16, 16), (1, 1 << 16), ((1 << 13) - 1, (1 << 20) - 1), (0x9ab45, 0x9ab76)],
                         ids=lambda v: str(v))
def test_values_against_the_brute_force(a, b):
    got = prefix4free.values(a, b)
    assert list(got) == [v for v in range(a, b + 1) if MEMBER[v]]
    try:
        import numpy
        assert isinstance(got, numpy.ndarray) and got.dtype == numpy.uint64
    except ImportError:
        assert isinstance(got, array.array) and got.typecode == "Q"


def test_nth_against_the_brute_force_and_the_range_count():
    for n in (1, 16, 88, 89, 1000, BEFORE[-1]):
        v = prefix4free.nth(n)
        assert MEMBER[v] and BEFORE[v + 1] == n, n
    rng = random.Random(8)
    for _ in range(3):
        n = rng.randrange(1, 10 ** 9)
        assert prefix4free.count_up_to(prefix4free.nth(n, threads=4)) == n
    with pytest.raises(ValueError):
        prefix4free.nth(0)


def test_the_iterator_steps_both_ways_from_any_start():
    start = (1 << 19) - 700
    want = [v for v in range(start, 1 << 20) if MEMBER[v]]
    it = prefix4free.Members(start)
    assert list(itertools.islice(it, len(want))) == want
    assert [it.prev() for _ in range(len(want) - 1)] == want[-2::-1]
    low = prefix4free.Members(3)
    assert (low.prev(), low.prev(), low.prev()) == (2, 1, None)
    assert prefix4free.Members(prefix4free.LARGEST_VALUE).next() is None
    # 0 is before the first member, as for the C++ MemberIterator.
    assert list(itertools.islice(prefix4free.Members(0), 3)) == [1, 2, 3]
    assert prefix4free.Members(0).prev() is None
    with pytest.raises(ValueError):
        prefix4free.Members(-1)


@pytest.mark.parametrize("call", [
    lambda: prefix4free.count_range(1, 10, kernel="portable\x00x"),
    lambda: prefix4free.count_up_to(10, kernel="portable\x00x"),
    lambda: prefix4free.nth(10, kernel="portable\x00x"),
    lambda: prefix4free.count(10, kernel="portable\x00x"),
], ids=["count_range", "count_up_to", "nth", "count"])
def test_a_kernel_name_holding_a_nul_is_refused_by_every_call(call):
    with pytest.raises(ValueError, match="a kernel name holds no NUL character"):
        call()
