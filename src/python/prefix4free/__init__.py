# SPDX-License-Identifier: BSD-2-Clause
"""Counts, level by level, the integers whose every binary prefix is
fourth-power-free, as prefix4free-count does: whole counts, shards and single
subtrees, the kernels, and the exact running sums.

The functions live in the extension prefix4free._prefix4free; this package
holds it beside its type stub (__init__.pyi) and the py.typed marker, which
a single-file extension could not carry."""
from ._prefix4free import (
    MAX_LEVEL,
    Kernel,
    Stopped,
    __version__,
    count,
    count_subtree,
    exact_sum,
    fastest_kernel,
    kernels,
    split_level,
    subtree_count,
)

__all__ = [
    "MAX_LEVEL",
    "Kernel",
    "Stopped",
    "__version__",
    "count",
    "count_subtree",
    "exact_sum",
    "fastest_kernel",
    "kernels",
    "split_level",
    "subtree_count",
]
