# SPDX-License-Identifier: BSD-2-Clause
"""counts= of the questions: whole levels' counts past the published ones,
as a list indexed by level or a dict of level to count, used instead of
counting those levels; checked first (a ValueError naming the level), and
without effect on questions that do not reach them.

The deeper counts are made up (each about 1.9112 times the one before, as
the true ones grow): no question here counts a whole level past the
published ones."""
import pytest

import prefix4free

KNOWN_LAST = 57  # the library's published counts' last level (known_counts.hpp)
# The published counts, as the library answers them at once.
KNOWN = [0, 1] + [prefix4free.count_range(1 << (k - 1), (1 << k) - 1) for k in range(2, KNOWN_LAST + 1)]


def plausible(last):
    counts = list(KNOWN)
    while len(counts) <= last:
        counts.append(int(counts[-1] * 1.9112))
    return counts


COUNTS = plausible(60)
DEEPER = {k: COUNTS[k] for k in range(KNOWN_LAST + 1, 61)}


@pytest.mark.parametrize("given", [COUNTS, tuple(COUNTS), DEEPER], ids=["list", "tuple", "dict_of_deeper_levels"])
def test_up_to_2_to_60_is_the_sum_of_the_counts(given):
    assert prefix4free.count_up_to((1 << 60) - 1, counts=given) == sum(COUNTS)
    assert prefix4free.count_range(1 << 56, (1 << 59) - 1, counts=given) == sum(COUNTS[57:60])


def test_windows_of_whole_levels_take_their_counts():
    assert prefix4free.count_windows(1, (1 << 60) - 1, 2, counts=DEEPER) == [sum(COUNTS[:60]), COUNTS[60]]


def test_nth_past_level_57_takes_its_count():
    first_of_58 = next(prefix4free.Members(1 << 57))
    assert prefix4free.nth(sum(COUNTS[:58]) + 1, counts=COUNTS) == first_of_58


def test_nth_past_the_bound_of_the_deepest_level_given_is_refused():
    most = sum(COUNTS) + COUNTS[60] * (2 + 4 + 8)
    with pytest.raises(ValueError, match=f"n {most + 1} is past {most}, .* by the counts given"):
        prefix4free.nth(most + 1, counts=COUNTS)


def test_questions_below_the_given_levels_are_unchanged():
    real = KNOWN[:41]  # the published counts to level 40, as a report of --levels 40 holds them
    assert prefix4free.count_up_to((1 << 40) - 1, counts=real) == sum(real)
    assert prefix4free.nth(123456789, counts=real) == prefix4free.nth(123456789)
    assert list(prefix4free.values(1 << 39, (1 << 39) + 300, counts=real)) == list(
        prefix4free.values(1 << 39, (1 << 39) + 300)
    )
    assert prefix4free.count_range(1 << 56, (1 << 56) + (1 << 30), counts=DEEPER) == prefix4free.count_range(
        1 << 56, (1 << 56) + (1 << 30)
    )


def _with(level, count):
    counts = list(COUNTS)
    counts[level] = count
    return counts


@pytest.mark.parametrize(
    "given, error, message",
    [
        (_with(58, 2 * COUNTS[57] + 1), ValueError,
         f"level_counts: level 58 holds {2 * COUNTS[57] + 1}, more than twice level 57's {COUNTS[57]} allows"),
        ({KNOWN_LAST + 1: 2 * KNOWN[KNOWN_LAST] + 1}, ValueError,
         f"level {KNOWN_LAST + 1} holds .* more than twice level {KNOWN_LAST}'s"),
        # Level 59 not given: 60 bounded by four times 58.
        ({58: COUNTS[58], 60: 4 * COUNTS[58] + 1}, ValueError, "more than 2\\^2 times level 58's"),
        (_with(40, KNOWN[40] + 1), ValueError, f"level 40 holds {KNOWN[40] + 1}, but its known count is {KNOWN[40]}"),
        ([5] + COUNTS[1:], ValueError, "level 0 holds 5"),
        ({57: -1}, ValueError, "counts\\[57\\] -1 is negative"),
        ({64: 1}, ValueError, "a level of counts 64 is not from 0 to 63"),
        (COUNTS + [0, 0, 0, 0], ValueError, "counts holds 65 levels, past level 63"),
        ("57 58", TypeError, "counts must be None, a sequence"),
        (7, TypeError, "counts must be None, a sequence"),
        ([1.5], TypeError, "counts\\[0\\] must be an int, not float"),
        ({57: True}, TypeError, "must be an int, not bool"),
    ],
    ids=["more_than_twice_the_level_before", "more_than_twice_the_last_known", "a_gap_bounds_by_powers_of_two",
         "a_known_level_changed", "level_0", "negative", "level_past_63", "too_many_levels", "a_str", "an_int",
         "a_float", "a_bool"],
)
def test_counts_that_cannot_be_true_or_are_no_counts_are_refused(given, error, message):
    for ask in (lambda: prefix4free.count_up_to(1000, counts=given), lambda: prefix4free.nth(5, counts=given)):
        with pytest.raises(error, match=message):
            ask()
