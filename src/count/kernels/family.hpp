// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The contract between the shared walk and a kernel: the primitives an
// instruction family supplies, from which block_walk.hpp builds the whole
// walk (the concept BlockFamily below, and one static_assert per fast path).
//
// A kernel file defines KERNEL_ISA, the string of its target attribute
// ("popcnt,bmi2"; features.hpp reads what it needs from it), and may define
// KERNEL_TARGET itself (empty: the base instruction set) before it includes
// the kernel layer's headers, once: everything they define is built with
// KERNEL_TARGET and lies in an anonymous namespace, so that no copy built
// for one kernel's instructions is shared with other code, where an older
// processor would die of SIGILL in it.
//
// The contract of a family F, an object built once per run of blocks (so
// that it may keep its constants in registers). Required:
//   static constexpr int words;           block width, a power of 2 (1 to 32)
//   static constexpr SieveValues values;  odd: the sieve of odd values, read
//       at the block's own words (a child 2v is fourth-power-free exactly
//       when v is not a multiple of 8); all: the sieve of all values, read at
//       its children's words, twice as many
//   static constexpr bool leaves_on_the_spot;  whether the children of the
//       last level but one are counted where they are found, not pushed
//   static constexpr bool counts_last_levels;       the two fast paths
//   static constexpr bool checks_primes_in_groups;  below: set exactly when
//       F has their primitives, which are then checked (a misspelt one does
//       not compile)
//   using Block;  a block in registers, lane i holding word i
//   using Word;   (only where words > 1) a family of one word on the same
//       sieve, for the levels above the first whole block: a WordFamily
//   Block zero(), load(const uint64_t*); bool any(Block);
//   void store(uint64_t*, Block)  (on memory aligned to the block)
//   Block add(Block sum, Block count): sum (per lane, as zero and load
//       make it) plus a count as children, child_count or popcount return
//       it, which may be in a form of the family's own (neon's: 32-bit
//       halves, which add sums pairwise); the walk adds nothing else
//   Block children(Block x, const uint64_t* sieve, Block& low, Block& high):
//       the survivors among the children of x's values, given the sieve's
//       words for them: the first child block into low, the second into
//       high; returns how many there are, per lane (a count for add)
//   Block child_count(Block x, const uint64_t* sieve): those counts alone.
// Fast path counts_last_levels (LastLevelsPrimitives), on the sieve of odd
// values: the walk counts the last levels from the blocks of the level
// above them (tail_levels.hpp), with
//   Block band(Block, Block), broadcast(uint64_t), popcount(Block) (per lane).
// Fast path folds_2401 (FoldPrimitives), optional (absent: false), with
// counts_last_levels: the tail's sieves leave 7^4 unmarked
// (SieveFill::marks_from_11) and the tail clears its multiple in each
// sieve word it reads (TailLevels::read), with
//   Block band_without_bit(Block a, Block b, size_t x): a & b but the
//       bit of the block offsets_2401[x] bits past its first (none where
//       that is past the block), x below 2 * 2401 (from the family's own
//       table, where it has one).
// It pays where a block's 15 folds cost less than the marks of 7^4 they
// spare, 64 * words * 15 / 2401 per block, each some 16 instructions and 3
// stores (the mark, its record, its undo): avx512's folds are 4
// instructions each for 3.2 marks a block, avx2's 3 (a row of a table
// and an AND) for 1.6, measured faster where the tail's windows overflow
// L2 (doc/measurements.md, round five); blocks of 2 words or 1 spare 0.8
// marks or fewer, for folds that cost as much. Families without it mark
// 7^4 as the other primes; either way
// every reader of a tail sieve goes through TailLevels::read or
// LevelSieve::is_free, which apply what the sieve left out.
// Optional, with counts_last_levels (ByteCountPrimitives): the tail's
// counts of a block (or of two siblings) per byte, summed to the words once
// per level, where a popcount per word costs more than one per byte (avx2's
// nibble lookups):
//   Block byte_popcount(Block), add_bytes(Block, Block) (per byte, the
//       sums below 256), byte_total(Block) (each word's bytes summed, a
//       count for add).
// Optional (ValueWritePrimitives): the values' writer of one word of the
// last level, where the family has a faster one than bit scans
// (value_writers.hpp):
//   uint64_t* write_word(uint64_t first, uint64_t bits, uint64_t* out):
//       first + i for the bits i of bits, ascending, from out; returns the
//       end. It may write anything into the rest of the 64 words from out:
//       the walk gives it those only where values of its own follow.
// Fast path checks_primes_in_groups (PrimeGroupPrimitives): the sieve's
// refills check prime_group primes at once for a multiple in the window:
//   static constexpr std::size_t prime_group;
//   unsigned due(const uint64_t* next, uint64_t end): bit j set when
//       next[j] < end, for j below prime_group.

#ifndef KERNEL_ISA
#error "a kernel file defines KERNEL_ISA before it includes the kernel layer"
#endif
#ifndef KERNEL_TARGET
#define KERNEL_TARGET __attribute__((target(KERNEL_ISA)))
#endif

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"

#define WALK_INLINE [[gnu::always_inline]] KERNEL_TARGET inline

namespace prefix4free::counter {

namespace {

// Bits of the values of a word that are not multiples of 8 (or 4), and the
// bits that even children take when a word's values double.
constexpr std::uint64_t not_multiples_of_8 = 0xFEFEFEFEFEFEFEFE;
constexpr std::uint64_t not_multiples_of_4 = 0xEEEEEEEEEEEEEEEE;
constexpr std::uint64_t even_bits = 0x5555555555555555;

// The block primitives of a family of one word.
struct OneWordBlock {
    static constexpr int words = 1;
    using Block = std::uint64_t;
    WALK_INLINE Block zero() const { return 0; }
    WALK_INLINE Block load(const std::uint64_t* p) const { return *p; }
    WALK_INLINE void store(std::uint64_t* p, Block x) const { *p = x; }
    WALK_INLINE Block add(Block a, Block b) const { return a + b; }
    WALK_INLINE bool any(Block x) const { return x != 0; }
};

// What the families of one word on the sieve of odd values share: the
// counts of a word's children (its even children, 2v kept where v is not a
// multiple of 8, and the odd ones the sieve keeps).
struct OddWordBlock : OneWordBlock {
    static constexpr SieveValues values = SieveValues::odd;
    static constexpr bool leaves_on_the_spot = false;
    static constexpr bool checks_primes_in_groups = false;

    WALK_INLINE Block child_count(Block x, const std::uint64_t* sieve) const {
        return std::uint64_t(std::popcount(x & not_multiples_of_8) + std::popcount(x & *sieve));
    }
};

template <class F>
concept WordFamily = F::words == 1 && std::same_as<typename F::Block, std::uint64_t> &&
    requires(const F f, std::uint64_t x, const std::uint64_t* sieve, std::uint64_t& out) {
        { F::values } -> std::convertible_to<SieveValues>;
        { f.children(x, sieve, out, out) } -> std::same_as<std::uint64_t>;
    };

template <class F>
concept RequiredPrimitives = requires(const F f, typename F::Block x, typename F::Block& out,
                                      const std::uint64_t* in, std::uint64_t* to) {
    { F::words } -> std::convertible_to<int>;
    { F::values } -> std::convertible_to<SieveValues>;
    { F::leaves_on_the_spot } -> std::convertible_to<bool>;
    { F::counts_last_levels } -> std::convertible_to<bool>;
    { F::checks_primes_in_groups } -> std::convertible_to<bool>;
    { f.zero() } -> std::same_as<typename F::Block>;
    { f.load(in) } -> std::same_as<typename F::Block>;
    f.store(to, x);
    { f.add(x, x) } -> std::same_as<typename F::Block>;
    { f.any(x) } -> std::same_as<bool>;
    { f.children(x, in, out, out) } -> std::same_as<typename F::Block>;
    { f.child_count(x, in) } -> std::same_as<typename F::Block>;
};

template <class F>
concept LastLevelsPrimitives = F::values == SieveValues::odd &&
    requires(const F f, typename F::Block x, std::uint64_t u) {
        { f.band(x, x) } -> std::same_as<typename F::Block>;
        { f.broadcast(u) } -> std::same_as<typename F::Block>;
        { f.popcount(x) } -> std::same_as<typename F::Block>;
    };

template <class F>
concept FoldPrimitives = requires(const F f, typename F::Block x, std::size_t phase) {
    { f.band_without_bit(x, x, phase) } -> std::same_as<typename F::Block>;
};

template <class F>
concept ByteCountPrimitives = requires(const F f, typename F::Block x) {
    { f.byte_popcount(x) } -> std::same_as<typename F::Block>;
    { f.add_bytes(x, x) } -> std::same_as<typename F::Block>;
    { f.byte_total(x) } -> std::same_as<typename F::Block>;
};

template <class F>
concept ValueWritePrimitives = requires(const F f, std::uint64_t u, std::uint64_t* out) {
    { f.write_word(u, u, out) } -> std::same_as<std::uint64_t*>;
};

template <class F>
constexpr bool folds_2401_flag() {
    if constexpr (requires { F::folds_2401; })
        return F::folds_2401;
    else
        return false;
}

template <class F>
concept PrimeGroupPrimitives = requires(const F f, const std::uint64_t* next, std::uint64_t end) {
    { F::prime_group } -> std::convertible_to<std::size_t>;
    { f.due(next, end) } -> std::same_as<unsigned>;
};

template <class F>
concept BlockFamily = RequiredPrimitives<F> && std::has_single_bit(unsigned(F::words)) && F::words <= 32 &&
                      (F::words == 1 || (WordFamily<typename F::Word> && F::Word::values == F::values));

// The fast paths a family says it has, each held against its primitives.
template <BlockFamily F>
constexpr FastPaths fast_paths_of() {
    static_assert(!F::counts_last_levels || LastLevelsPrimitives<F>,
                  "counts_last_levels: band, broadcast or popcount missing, misspelt or of the wrong type, "
                  "or a sieve of all values");
    static_assert(F::counts_last_levels || !LastLevelsPrimitives<F>,
                  "a family with band, broadcast and popcount that does not set counts_last_levels");
    static_assert(!folds_2401_flag<F>() || (F::counts_last_levels && FoldPrimitives<F>),
                  "folds_2401: band_without_bit missing, misspelt or of the wrong type, or no last levels");
    static_assert(folds_2401_flag<F>() || !FoldPrimitives<F>,
                  "a family with band_without_bit that does not set folds_2401");
    static_assert(!F::checks_primes_in_groups || PrimeGroupPrimitives<F>,
                  "checks_primes_in_groups: prime_group or due missing, misspelt or of the wrong type");
    static_assert(F::checks_primes_in_groups || !PrimeGroupPrimitives<F>,
                  "a family with prime_group and due that does not set checks_primes_in_groups");
    return {F::counts_last_levels, F::checks_primes_in_groups, folds_2401_flag<F>()};
}

}  // namespace

}  // namespace prefix4free::counter
