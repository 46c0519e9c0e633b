#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Python values(a, b) of N members from each start beside numpy.full of the
same length in the same run, on one thread and on every processor: best of
REPEATS each, as members (or elements) a second and their ratio. Pause any
long count on the machine first.

    PYTHONPATH=build/python python3 bench/python_values_bench.py [N] [REPEATS] [START...]
"""
import os
import sys
import time
from typing import Callable, List

import numpy

import prefix4free


def best(call: Callable[[], object], repeats: int) -> float:
    times: List[float] = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
        del result
    return min(times)


def main(argv: List[str]) -> None:
    n = int(argv[1]) if len(argv) > 1 else 10**8
    repeats = int(argv[2]) if len(argv) > 2 else 5
    starts = [int(s, 0) for s in argv[3:]] or [1444904880448034]
    print(f"machine: {os.cpu_count()} processors; numpy {numpy.__version__}")
    for a in starts:
        b = prefix4free.nth(prefix4free.count_up_to(a - 1) + n)
        for threads in (1, None):
            got = best(lambda: prefix4free.values(a, b, threads=threads), repeats)
            fill = best(lambda: numpy.full(n, 7, dtype=numpy.uint64), repeats)
            label = "1" if threads == 1 else "all"
            print(f"from {a}  threads {label:>3}  values {n / got / 1e9:.2f} e9/s  "
                  f"numpy.full {n / fill / 1e9:.2f} e9/s  ratio {fill / got:.2f}")


if __name__ == "__main__":
    main(sys.argv)
