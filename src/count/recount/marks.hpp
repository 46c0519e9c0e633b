// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The values of one level that a fourth power divides, as the recount
// strikes them out of its blocks: fixed patterns for 2^4, 3^4, 5^4 and 7^4,
// whose multiples come every few words, and for every larger p^4 (rare in
// a block) the next multiple, carried from block to block.
//
// A word w holds the values 64w .. 64w+63, bit i the value 64w+i; a block
// is the words first .. first+n-1 of one level.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace prefix4free::counter::recount {

// The multiples of 16, 81, 625 and 2401 in each word: 16 in the same bits of
// every word; the others repeat every 81, 625 and 2401 words, as 64 is prime
// to each. Each period's table runs on past its end, so that a run of
// words is struck from one place in each, without wrapping inside the loop.
class FixedMarks {
public:
    // Words taken from one place in the tables at a time: runs of 256 words
    // keep the loop long and the tables' overrun (2 KiB each) small.
    static constexpr std::size_t run_words = 256;

    // Calls visit(at, run, m81, m625, m2401) for the runs of words
    // first_word+at .. first_word+at+run-1 that make up the n words from
    // first_word: bit i of m81[j] | m625[j] | m2401[j] marks the value
    // 64 * (first_word+at+j) + i that 16, 81, 625 or 2401 divides. An even
    // first_word gives runs of an even start and length but the last.
    template <class Visit>
    static void runs(std::uint64_t first_word, std::size_t n, Visit&& visit) {
        const Tables& t = tables();
        phases(first_word, n, run_words, [&](std::size_t at, std::size_t run, const Phase& p) {
            visit(at, run, t.of81.data() + p.at81, t.of625.data() + p.at625, t.of2401.data() + p.at2401);
        });
    }

    // As runs, for the children of the n words from parent_word, without
    // making them: visit(at, run, h81, h625, h2401) for parent words
    // parent_word+at .. +run-1, where h[2j] has bit i set when the child
    // 2v of the value v = 64 * (parent_word+at+j) + i is marked, h[2j+1]
    // when the child 2v+1 is.
    template <class Visit>
    static void parent_runs(std::uint64_t parent_word, std::size_t n, Visit&& visit) {
        const Tables& t = tables();
        phases(parent_word, n, run_words / 2, [&](std::size_t at, std::size_t run, const Phase& p) {
            visit(at, run, t.halves81.data() + 2 * p.at81, t.halves625.data() + 2 * p.at625,
                  t.halves2401.data() + 2 * p.at2401);
        });
    }

    // Whether 16, 81, 625 or 2401 divides v.
    static bool marks(std::uint64_t v) { return v % 16 == 0 || v % 81 == 0 || v % 625 == 0 || v % 2401 == 0; }

private:
    // Where word first + at stands in each table's period.
    struct Phase {
        std::size_t at81, at625, at2401;
    };

    // Calls visit(at, run, phase) for runs of at most max_run of the n words
    // from first, each with the phases of its first word.
    template <class Visit>
    static void phases(std::uint64_t first, std::size_t n, std::size_t max_run, Visit&& visit) {
        Phase p{std::size_t(first % 81), std::size_t(first % 625), std::size_t(first % 2401)};
        for (std::size_t at = 0; at < n;) {
            const std::size_t run = n - at < max_run ? n - at : max_run;
            visit(at, run, p);
            at += run;
            p = {(p.at81 + run) % 81, (p.at625 + run) % 625, (p.at2401 + run) % 2401};
        }
    }

    struct Tables {
        std::vector<std::uint64_t> of81, of625, of2401;  // 16's marks are in of81's
        std::vector<std::uint64_t> halves81, halves625, halves2401;  // for parent_runs
    };
    static const Tables& tables();
};

// The larger primes' multiples within one level: every p^4 with 11 <= p and
// p^4 below the level's end, with its next multiple not yet struck.
class CarriedMarks {
public:
    explicit CarriedMarks(int level);
    // Clears in bits (the n words from first_word) every multiple of a
    // carried p^4; returns how many of them were set. Blocks of a level in
    // ascending order carry each multiple forward; a block before the last
    // one starts every prime over.
    std::uint64_t strike(std::uint64_t first_word, std::uint64_t* bits, std::size_t n);

    // As strike, for the children of the n words parent (from parent_word)
    // without making them: how many children of the parent's survivors a
    // carried p^4 divides and the fixed ones do not, each counted once.
    std::uint64_t struck_children(std::uint64_t parent_word, const std::uint64_t* parent, std::size_t n);

private:
    struct Carried {
        std::uint64_t power;  // p^4
        std::uint64_t next;   // its least multiple not yet struck
    };
    // Every next multiple at or after from, the first value of a block.
    void start_block(std::uint64_t from);
    std::vector<Carried> carried_;
    std::uint64_t end_ = 0;  // the values struck so far end here
    std::vector<std::uint64_t> hits_;  // of struck_children, kept for its capacity
};

}  // namespace prefix4free::counter::recount
