# SPDX-License-Identifier: BSD-2-Clause
"""The brute force the Python tests hold the module against: every multiple
of every m^4 struck, then the members level by level (a value is one when
its parent is and it is struck by none)."""
import itertools


def members(end):
    """member[v] for v < end, as a bytearray of 0 and 1."""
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


def members_below(member):
    """before[n], the members below n, for n up to len(member)."""
    return [0] + list(itertools.accumulate(member))
