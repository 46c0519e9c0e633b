# SPDX-License-Identifier: BSD-2-Clause
# The types of the package prefix4free, whose functions are an extension's
# and so carry none of their own. SupportsIndex: any integer-like that
# operator.index takes (int, numpy's integers), a bool excepted. NumPy is
# optional to the package but not to its types: a type checker without it
# reads the NumPy arrays here as Any.
from array import array
from typing import Any, Callable, Iterable, Iterator, NamedTuple, Optional, Sequence, SupportsIndex, overload

import numpy as np
from numpy.typing import NDArray

__version__: str
MAX_LEVEL: int
LARGEST_VALUE: int

class Stopped(Exception): ...

class Kernel(NamedTuple):
    name: str
    runs_here: bool
    needs: str

# subtrees_done, subtrees, share_done; a true answer stops the count.
_Progress = Callable[[int, int, float], object]
# Worker threads: None or 0 every processor, at most 4096.
_Threads = Optional[SupportsIndex]
# Whole levels' counts past level 57: indexed by level (0: none given), or level -> count.
_Counts = Optional[Sequence[SupportsIndex] | dict[SupportsIndex, SupportsIndex]]

def count(
    levels: SupportsIndex,
    threads: _Threads = None,
    kernel: Optional[str] = None,
    progress: Optional[_Progress] = None,
    shard: SupportsIndex = 0,
    shards: SupportsIndex = 1,
) -> list[int]: ...
def count_subtree(levels: SupportsIndex, subtree: SupportsIndex, kernel: Optional[str] = None) -> list[int]: ...
def split_level(levels: SupportsIndex) -> int: ...
def subtree_count(levels: SupportsIndex) -> int: ...
def exact_sum(counts: Sequence[SupportsIndex], level: Optional[SupportsIndex] = None) -> str: ...
def kernels() -> list[Kernel]: ...
def fastest_kernel() -> str: ...

# The members themselves: values from 1 to LARGEST_VALUE (2**63 - 1).
class Membership(NamedTuple):
    member: bool
    prefix: int
    prime: int
    power: int

# The NumPy array first: to NumPy's types an array is an integer-like too.
# An array is also an iterable of ints, whose answer is another type: the
# first match is the one meant (mypy's "overlap" is that).
@overload
def is_member(values: NDArray[np.integer[Any]], threads: _Threads = None) -> NDArray[np.bool_]: ...  # type: ignore[misc]
@overload
def is_member(values: array[int], threads: _Threads = None) -> array[int]: ...  # type: ignore[misc]
@overload
def is_member(values: SupportsIndex, threads: _Threads = None) -> bool: ...
@overload
def is_member(values: Iterable[SupportsIndex], threads: _Threads = None) -> list[bool]: ...
def membership(n: SupportsIndex) -> Membership: ...
def count_range(
    a: SupportsIndex, b: SupportsIndex, threads: _Threads = None, kernel: str = "auto", counts: _Counts = None
) -> int: ...
def count_up_to(n: SupportsIndex, threads: _Threads = None, kernel: str = "auto", counts: _Counts = None) -> int: ...
def count_windows(
    a: SupportsIndex,
    b: SupportsIndex,
    windows: SupportsIndex,
    threads: _Threads = None,
    kernel: str = "auto",
    counts: _Counts = None,
) -> list[int]: ...
# A NumPy uint64 array; where NumPy is not installed, an array('Q') of the
# same values (which no type checker meets: it reads NumPy's types here).
def values(
    a: SupportsIndex, b: SupportsIndex, threads: _Threads = None, kernel: str = "auto", counts: _Counts = None
) -> NDArray[np.uint64]: ...
def nth(n: SupportsIndex, threads: _Threads = None, kernel: str = "auto", counts: _Counts = None) -> int: ...

class Members(Iterator[int]):
    def __init__(self, start: SupportsIndex = 1) -> None: ...
    def __iter__(self) -> "Members": ...
    def __next__(self) -> int: ...
    def next(self) -> Optional[int]: ...
    def prev(self) -> Optional[int]: ...
