# SPDX-License-Identifier: BSD-2-Clause
"""Counts, level by level, the integers whose every binary prefix is
fourth-power-free, as prefix4free-count does: whole counts, shards and single
subtrees, the kernels, and the exact running sums; and the members
themselves: membership, counts over a range, the values, the n-th.

The functions live in the extension prefix4free._prefix4free; this package
holds it beside its type stub (__init__.pyi) and the py.typed marker, which
a single-file extension could not carry."""
from ._prefix4free import (
    LARGEST_VALUE,
    MAX_LEVEL,
    Kernel,
    Members,
    Membership,
    Stopped,
    __version__,
    count,
    count_range,
    count_windows,
    count_subtree,
    count_up_to,
    exact_sum,
    fastest_kernel,
    is_member,
    kernels,
    membership,
    nth,
    split_level,
    subtree_count,
    values,
)

__all__ = [
    "LARGEST_VALUE",
    "MAX_LEVEL",
    "Kernel",
    "Members",
    "Membership",
    "Stopped",
    "__version__",
    "count",
    "count_range",
    "count_windows",
    "count_subtree",
    "count_up_to",
    "exact_sum",
    "fastest_kernel",
    "is_member",
    "kernels",
    "membership",
    "nth",
    "split_level",
    "subtree_count",
    "values",
]
