# SPDX-License-Identifier: BSD-2-Clause
"""The module's membership tests and range counts against a brute force below
2^20 (the multiples of every m^4 struck), trial division of every prefix at
63 bits, and the counter program; the arrays' types (NumPy's of every
integer dtype, shape and byte order), the integer-likes, the threads and
the errors."""
import array
import itertools
import os
import random
import subprocess

import pytest

import prefix4free
from members_by_definition import members, members_below

BITS = 20


MEMBER = members(1 << BITS)
BEFORE = members_below(MEMBER)  # BEFORE[n] members below n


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


@pytest.mark.parametrize("threads", [1, 3, None], ids=["1-thread", "3-threads", "every-processor"])
def test_every_value_below_2_to_20_as_a_list_and_an_array(threads):
    values = list(range(1, 1 << BITS))
    assert prefix4free.is_member(values, threads=threads) == [bool(MEMBER[v]) for v in values]
    flags = prefix4free.is_member(array.array("Q", values), threads=threads)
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


# Every integer dtype, byte order, shape and stride NumPy users hand over;
# values below 128, which every dtype holds.
NUMPY_ARRAYS = [
    pytest.param(dtype, id=dtype) for dtype in
    ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", ">i4", ">u8", "intp", "longlong"]
]


@pytest.mark.parametrize("dtype", NUMPY_ARRAYS)
def test_numpy_arrays_of_every_integer_dtype(dtype):
    numpy = pytest.importorskip("numpy")
    values = numpy.arange(1, 128, dtype=dtype)
    want = [bool(MEMBER[v]) for v in range(1, 128)]
    assert prefix4free.is_member(values).tolist() == want
    assert prefix4free.is_member(values[::-2], threads=2).tolist() == want[::-2]
    square = numpy.arange(1, 122, dtype=dtype).reshape(11, 11).T
    flags = prefix4free.is_member(square)
    assert flags.shape == (11, 11) and flags.dtype == numpy.bool_
    assert flags.tolist() == [[bool(MEMBER[v]) for v in row] for row in square.tolist()]


def test_numpy_default_integer_arrays_give_writable_bools_on_threads():
    numpy = pytest.importorskip("numpy")
    values = numpy.arange(1, 1 << BITS)
    flags = prefix4free.is_member(values, threads=4)
    assert flags.tolist() == [bool(MEMBER[v]) for v in range(1, 1 << BITS)]
    flags[0] = False  # the caller's to change


def integer_likes():
    class Index:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    kinds = [pytest.param(Index, id="index-method")]
    try:
        import numpy
    except ImportError:
        return kinds + [pytest.param(None, id="numpy", marks=pytest.mark.skip(reason="numpy not installed"))]
    return kinds + [pytest.param(k, id=k.__name__) for k in (numpy.int64, numpy.uint64, numpy.int32, numpy.uint16)]


@pytest.mark.parametrize("kind", integer_likes())
def test_integer_likes_are_taken_wherever_a_value_is(kind):
    assert prefix4free.nth(kind(16), threads=kind(2)) == 17
    assert prefix4free.count_range(kind(5), kind(100)) == BEFORE[101] - BEFORE[5]
    assert prefix4free.count_up_to(kind(100)) == BEFORE[101]
    assert prefix4free.is_member(kind(17)) is True and prefix4free.is_member(kind(16)) is False
    assert prefix4free.is_member([kind(16), kind(17)]) == [False, True]
    assert prefix4free.membership(kind(1300)) == (False, 81, 3, 81)
    assert list(prefix4free.values(kind(14), kind(18))) == [14, 15, 17, 18]
    assert next(prefix4free.Members(kind(16))) == 17


@pytest.mark.parametrize("values, message", [
    (lambda np: np.array([3, 5, -7, -1]), r"values\[2\] -7 is not from 1 to 2\*\*63-1"),
    (lambda np: np.array([[3, 5], [0, 1]], dtype="int8"), r"values\[1, 0\] 0 is not from 1 to 2\*\*63-1"),
    (lambda np: np.array([1, 1 << 63], dtype="uint64"), r"values\[1\] 9223372036854775808 is not"),
    (lambda np: np.array([1, -32768], dtype=">i2"), r"values\[1\] -32768 is not"),
    (lambda np: [1, 2, -5], r"values\[2\] -5 is not"),
    (lambda np: array.array("i", [-4]), r"values\[0\] -4 is not"),
], ids=["negative-int64", "zero-in-2d-int8", "2^63-uint64", "big-endian-int16", "list", "array-i"])
def test_arrays_refuse_the_first_value_out_of_range_by_its_index(values, message):
    numpy = pytest.importorskip("numpy")
    with pytest.raises(ValueError, match=message):
        prefix4free.is_member(values(numpy))


NOT_VALUES = [
    pytest.param(lambda np: True, "bool", id="bool"),
    pytest.param(lambda np: 1.0, "float", id="float"),
    pytest.param(lambda np: None, "NoneType", id="none"),
    pytest.param(lambda np: "17", "str", id="str"),
    pytest.param(lambda np: b"\x11", "bytes", id="bytes"),
    pytest.param(lambda np: np.True_, "bool_", id="numpy-bool"),
    pytest.param(lambda np: np.float64(17), "float64", id="numpy-float"),
    pytest.param(lambda np: np.array([1.0, 2.0]), "an array of float64", id="numpy-float-array"),
    pytest.param(lambda np: np.array([True]), "an array of bool", id="numpy-bool-array"),
    pytest.param(lambda np: array.array("d", [1.0]), "a buffer of 'd'", id="array-d"),
]


@pytest.mark.parametrize("values, what", NOT_VALUES)
def test_is_member_says_what_it_wants(values, what):
    numpy = pytest.importorskip("numpy")
    with pytest.raises(TypeError) as raised:
        prefix4free.is_member(values(numpy))
    assert str(raised.value) == "values must be an int, or an array or sequence of ints, not " + what


# One rule in every call that takes threads: None and 0 every processor,
# above 4096 refused in the count's words.
THREADED = [
    pytest.param(lambda t: prefix4free.count(12, threads=t)[12], id="count"),
    pytest.param(lambda t: prefix4free.count_range(5, 100, threads=t), id="count_range"),
    pytest.param(lambda t: prefix4free.count_up_to(100, threads=t), id="count_up_to"),
    pytest.param(lambda t: prefix4free.nth(77, threads=t), id="nth"),
    pytest.param(lambda t: list(prefix4free.values(1, 100, threads=t)), id="values"),
    pytest.param(lambda t: prefix4free.is_member(list(range(1, 5000)), threads=t), id="is_member"),
]


@pytest.mark.parametrize("call", THREADED)
def test_threads_have_one_rule_in_every_call(call):
    want = call(1)
    assert call(0) == want and call(None) == want and call(4096) == want
    for threads in (4097, 1 << 32, 1 << 70):
        with pytest.raises(ValueError) as raised:
            call(threads)
        assert str(raised.value) == f"threads {threads} is above 4096"
    with pytest.raises(ValueError, match="threads -1 is not a thread count"):
        call(-1)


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
