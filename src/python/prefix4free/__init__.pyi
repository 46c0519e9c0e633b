# SPDX-License-Identifier: BSD-2-Clause
# The types of the package prefix4free, whose functions are an extension's
# and so carry none of their own. SupportsIndex: any integer-like that
# operator.index takes (int, numpy's integers), a bool excepted.
from typing import Callable, NamedTuple, Optional, Sequence, SupportsIndex

__version__: str
MAX_LEVEL: int

class Stopped(Exception): ...

class Kernel(NamedTuple):
    name: str
    runs_here: bool
    needs: str

# subtrees_done, subtrees, share_done; a true answer stops the count.
_Progress = Callable[[int, int, float], object]

def count(
    levels: SupportsIndex,
    threads: Optional[SupportsIndex] = None,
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
