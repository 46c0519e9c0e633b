#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Counts the levels of the tree to level 30 (or the level given) with the
prefix4free module and prints, one line per level: the level, its count and
the exact running sum 1/2 + sum of count_j / 2**j after it."""
import sys

import prefix4free


def main() -> None:
    last = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    counts = prefix4free.count(last)
    for level in range(2, last + 1):
        print(level, counts[level], prefix4free.exact_sum(counts, level))


if __name__ == "__main__":
    main()
