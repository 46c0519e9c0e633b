// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The walk's kernels: one per family of processor instructions, all giving
// the same counts. Each is compiled for its instructions with target
// attributes, so the program runs on any processor of its architecture and
// picks at start-up the fastest kernel that the processor can run. A kernel
// is known by its Kernel, a place in the table (kernel_table.cpp); only the
// table and the tests look at a kernel's build.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "count/config.hpp"
#include "count/kernels/features.hpp"
#include "count/level_counts.hpp"

namespace prefix4free::counter {

// A kernel: its place in the table, ordered by what each needs.
enum class Kernel : unsigned char {};
// The first: the plainest kernel, which every processor runs and which the
// others are tested against.
inline constexpr Kernel reference_kernel{};

const char* kernel_name(Kernel kernel);
// What the processor needs for it: "POPCNT, BMI2 and AVX2".
std::string kernel_needs(Kernel kernel);
std::vector<Kernel> all_kernels();
bool kernel_runs_here(Kernel kernel);
// The kernels this processor can run, in table order, and the one auto
// takes among them (cheapest_kernel).
std::vector<Kernel> kernels_here();
Kernel fastest_kernel();
// The instructions of kernel's children() loop per 64 values, where SVE's
// vectors hold vector_words words (0: no SVE; it sizes the SVE kernels'
// blocks alone), as measured by bench/kernel_instructions.sh.
double instructions_per_64_values(Kernel kernel, unsigned vector_words);
// The kernel auto takes among runnable (not empty): the fewest
// instructions per 64 values at vector_words, the later in the table on a
// tie.
Kernel cheapest_kernel(const std::vector<Kernel>& runnable, unsigned vector_words);
// A kernel's name, or "auto" (the fastest here); nullopt for any other name.
std::optional<Kernel> kernel_named(const std::string& name);
// "portable, bmi2, avx2": the kernels this processor can run.
std::string kernels_here_text();
// One line per kernel, after indent: its name and what it needs, and with
// runs_here_column whether this processor runs it ("runs here" or "cannot
// run") between the two.
std::string kernel_lines(const std::string& indent, bool runs_here_column);

// What a walker is made for: the counts of every level below its roots,
// or the values of the last level. Where the kernel has the tail, a count's
// last levels are not built but counted from the blocks above them
// (tail_levels.hpp); a walker for values builds every level's blocks and
// writes the last level's.
enum class WalkerUse : unsigned char { counts, values };

// One worker's walk of the subtrees below single words of the split level,
// with one kernel. Its walks may come in any order, of any words, as often
// as asked: what its sieves keep from one walk to the next (their windows,
// every prime's next multiple, the pattern of 625 in the last levels'
// windows) serves a walk only where it holds for it. Ascending words are
// the fast order, a walk taking up the windows and multiples where the one
// before left them; a word before the last one's starts the primes over,
// one past a gap finds their next multiples afresh.
class SubtreeWalker {
public:
    virtual ~SubtreeWalker() = default;
    // Of a walker for counts: adds the levels below word w of the split
    // level, whose survivors are mask, to counts.
    virtual void walk(std::uint64_t w, std::uint64_t mask, LevelCounts& counts) = 0;
    // Of a walker for values: the survivors of the last level below word w
    // (mask; the split level itself when it is the last), ascending, written
    // from out, which has room for all of them; returns the end.
    virtual std::uint64_t* write_values(std::uint64_t w, std::uint64_t mask, std::uint64_t* out) = 0;
    // Of a walker for values: whether write_values hands its values on by
    // stores that bypass the caches (value_stream.hpp), for outputs far
    // larger than them; a target without such stores writes as before.
    virtual void stream_values(bool on) = 0;
};

// A walker of a kernel this processor runs (else an internal error).
// window_words: the words of each level's sieve window.
std::unique_ptr<SubtreeWalker> make_subtree_walker(Kernel kernel, int split_level, int last_level,
                                                   std::uint64_t window_words = config::window_words,
                                                   WalkerUse use = WalkerUse::counts);

// The optional fast paths of a kernel's family of primitives (family.hpp).
struct FastPaths {
    bool counts_last_levels = false;     // the last levels from the blocks above them
    bool checks_primes_in_groups = false;  // the sieve's primes a group at a time
    bool folds_2401 = false;  // the tail's sieves without 7^4, applied as the tail reads them
    constexpr bool operator==(const FastPaths&) const = default;
};

// What a kernel's file gives the table: its name, what it needs (read from
// its target attribute's string), its fast paths, and its builds of the
// walk and of the sieve's loops.
struct SieveLoops;
struct KernelBuild {
    const char* name;
    FeatureSet needs;
    FastPaths fast_paths;
    std::unique_ptr<SubtreeWalker> (*make)(int split_level, int last_level, std::uint64_t window_words, WalkerUse use);
    const SieveLoops& sieve_loops;
};

// The build of a kernel, for the tests: its fast paths and sieve loops.
const KernelBuild& kernel_build_of(Kernel kernel);

}  // namespace prefix4free::counter
