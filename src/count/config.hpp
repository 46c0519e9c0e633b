// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Fixed values and tuning knobs of prefix4free-count, each with its reason.

#include <cstddef>
#include <cstdint>

namespace prefix4free::counter {

namespace config {

// The name messages start with.
inline constexpr const char* program_name = "prefix4free-count";

// Deepest level a count may reach: level 63 holds values just below 2^63,
// the most an unsigned 64-bit walk can double without overflow.
inline constexpr int max_level = 63;
// Level counted when --levels is not given.
inline constexpr int default_levels = 40;

// Level of the one 64-value word that the word walk starts from: level 7 is
// the first to span 64 values.
inline constexpr int word_level = 7;
// Split level is the last level less this, clamped to the bounds below: at
// level 40 it gives 2^17 subtrees of about a millisecond each, enough to keep
// every core busy to the end and to cut into many shards.
inline constexpr int split_below_last = 14;
inline constexpr int min_split_level = word_level;
// The upper levels' walk keeps the whole split level in memory: 2^(24-7) words is 1 MiB
// (2 MiB for the second pass of --double-check, which splits one deeper).
inline constexpr int max_split_level = 24;

// The walk's sieve window, from which the others follow: the levels above
// the tail take a fraction of it (below), and the tail's windows, of their
// own length, keep their cells from window_words modulo that length on, so
// that another window_words moves where each kind of window ends.
inline constexpr std::uint64_t window_words = 4096;
// The levels above the tail take windows of window_words / this: 8 KiB,
// read far less often than the tail's, so that the thirty or so of a deep
// count stay in L2 beside it (measured against 4096 words: a level-56 shard
// 2 to 10 % faster, level 42 alike).
inline constexpr std::uint64_t level_window_divisor = 4;

// The primes whose fourth power spans more than this many windows wait in
// a heap by their next multiple; those below it are checked at every
// refill, a group of them at once, which costs less than taking each prime
// off the heap and back every few windows (measured: 8 and 64 alike, every
// prime past one window in the heap some 3 % slower at level 42).
inline constexpr std::uint64_t queued_after_windows = 64;

// Last levels that a kernel with the last-levels fast path (bmi2, avx2,
// avx512, neon: counts_last_levels) counts from the blocks above them, by
// ANDs and popcounts on 2^n - 1 sieves, without building their blocks: they
// hold most of the tree's nodes (at most max_progression_shift).
inline constexpr int tail_levels = 4;
// Words of the tail's windows: a multiple of 625 (and of the widest block),
// so that each window holds the pattern of 625 in place from one window to
// the next and a block reads its sieves' words with one aligned load each,
// not three loads that straddle cache lines; 39 KiB per sieve keeps the
// tail's 15 in L2 (measured against 4096 words without the pattern, best
// of 5: level 42 3.58 -> 3.03 s, a level-56 shard 3.88 -> 3.44 s).
inline constexpr std::uint64_t tail_window_words = 5000;
// The tail's windows are read at the same offsets, block by block: each one
// starts this many words (a cache line) further into its allocation than
// the one before, so that they do not all fall in the same cache sets.
inline constexpr std::uint64_t tail_skew_words = 8;
// The tail's windows lie in one allocation this many words apart, a
// constant, so that its reads are constant offsets from one pointer: a
// window and the skew above.
inline constexpr std::uint64_t tail_stride_words = tail_window_words + tail_skew_words;
// Windows start at a cache line: a block's load that straddles two lines
// costs two.
inline constexpr std::uint64_t cache_line_bytes = 64;

// Copies of the 81-word period in the sieve's pattern table: 8 (5 KiB) let a
// refill copy runs of hundreds of words instead of 81-word pieces.
inline constexpr std::uint64_t pattern_repeats_81 = 8;

// Status line refresh period: a few times a second reads as live without
// costing anything measurable.
inline constexpr int status_interval_ms = 250;

// Most worker threads accepted; far above any machine, it only catches typos.
inline constexpr unsigned max_threads = 4096;

// Exit status of a bad command line, unusable merge input or checkpoint.
inline constexpr int exit_usage = 2;
// Exit status when the two passes of --double-check disagree: apart from
// every other failure, as it questions the machine or the program.
inline constexpr int exit_disagreement = 3;

// Seconds between checkpoint saves unless --checkpoint-every says: a minute
// of work at most is lost, and a save (a few KiB, two fsyncs) costs nothing
// beside a minute of counting.
inline constexpr double default_checkpoint_seconds = 60;
// Shortest --checkpoint-every accepted: tests save often; below a
// millisecond the saves would be all the program does.
inline constexpr double min_checkpoint_seconds = 0.001;
// Longest: some thirty years, beyond any count; it only catches typos.
inline constexpr double max_checkpoint_seconds = 1e9;
// Shortest --progress accepted: a hundred lines a second already floods any
// log; below that the lines would be all the program does.
inline constexpr double min_progress_seconds = 0.01;
// Longest: some thirty years, as for --checkpoint-every; it only catches typos.
inline constexpr double max_progress_seconds = 1e9;
// Version of the checkpoint format: 2 added the kernels that counted it, 3
// each finished subtree's total and the counts of the sampled ones, 4 each
// finished subtree's digest.
inline constexpr int checkpoint_format_version = 4;
// Oldest checkpoint read: saves on disk resume, their kernels unrecorded.
inline constexpr int oldest_checkpoint_version = 1;
// Symbolic links followed from a checkpoint's name to the checkpoint, as
// the system follows them in a path (a loop ends there).
inline constexpr int max_checkpoint_links = 40;
// A checkpoint is a few lines per level and per run of finished subtrees;
// anything larger is not one.
inline constexpr std::size_t max_checkpoint_bytes = std::size_t(64) << 20;
// How often the calling thread looks for SIGINT and SIGTERM: a stop is
// answered within a twentieth of a second, and waking costs nothing.
inline constexpr int stop_poll_ms = 50;

// Sieve window of the second pass of --double-check: not a divisor or
// multiple of window_words, so its windows end elsewhere: the other
// levels' at 1216 words, the tail's in cells from word 4864 modulo their
// length instead of 4096. The levels' windows hold whole runs of the
// widest block's sieve words (64): a run that straddles a window's end
// starts the next window inside this one, which finds every prime's next
// multiple afresh. 3001, whose 750-word windows did, made the second pass
// 1.4 times slower with avx2 and 1.8 with avx512gfni (level 50, 1 of 8
// shards, 15 threads: 8.4 -> 5.9 s and 5.3 -> 2.9 s).
inline constexpr std::uint64_t check_window_words = 4864;
static_assert(window_words % (level_window_divisor * 64) == 0 && check_window_words % (level_window_divisor * 64) == 0,
              "a level's window holds whole runs of the widest block's sieve words");
static_assert(window_words % check_window_words != 0 && check_window_words % window_words != 0);

// Version of the partial-result format written by --shard and read by
// --merge: 2 added the checksum line, 3 the kernels that counted it, 4 each
// subtree's total, the program's version and the checks it passed, 5 each
// subtree's digest.
inline constexpr int shard_format_version = 5;
// A partial result holds a line per subtree, at most 2^17 of some 25 bytes:
// anything larger is not one.
inline constexpr std::size_t max_partial_bytes = std::size_t(64) << 20;
// Most subtrees --sample-check and --verify --sample take: far beyond the
// 2^17 subtrees of the deepest split, it only catches typos.
inline constexpr std::uint64_t max_sample_subtrees = 1000000000;
// Oldest partial result merged: parts on disk still add up, their kernels
// unrecorded; version 1 had no checksum.
inline constexpr int oldest_shard_version = 2;
// Most kernels a checkpoint or partial result names: far more than there
// are, so that a longer list is a damaged file.
inline constexpr std::size_t max_recorded_kernels = 16;

// --- The second method (recount/): its own values, shared with nothing of
// the walk, so that a change to the walk's tuning cannot move both.

// Most words of one level in one block of the recount: 4096 words (32 KiB)
// per level keeps a root's whole column of blocks in L2, and makes the
// per-block work of the large primes small beside the per-word work.
inline constexpr std::uint64_t recount_block_words = 4096;
// The recount's roots lie this many levels above the last level, clamped to
// the bounds below: at level 40 they are 2^17 words of level 24, small
// enough to share among threads evenly, large enough that the top of each
// root's subtree (its blocks of few words) costs little.
inline constexpr int recount_root_below_last = 16;
// Level 7 is the first whose values fill a 64-value word.
inline constexpr int recount_min_root_level = 7;
// The levels above the roots are kept whole, a vector per level: 2^(24-7)
// words (1 MiB) at most.
inline constexpr int recount_max_root_level = 24;
// Roots a thread of the recount takes at a time: few enough that the
// threads end together, enough that taking them costs nothing.
inline constexpr std::uint64_t recount_roots_per_take = 16;

// The questions on ranges (count/questions.cpp).
// Whole subtrees of a range's run a worker takes at a time: enough that
// taking them costs nothing, few enough that a narrow range still shares
// out over the threads, and a stop is answered between them.
inline constexpr std::uint64_t range_places_per_piece = 16;
// Pieces wanted a thread: the largest are cut into their parts until there
// are this many, so that the threads end together.
inline constexpr std::uint64_t range_pieces_per_thread = 8;
// Levels below a piece's own under which it is not worth cutting further:
// its walk costs less than a thread's start.
inline constexpr int range_small_levels = 12;
// Small pieces that the calling thread walks itself, without workers: some
// 4096 members each at most, a few milliseconds in all.
inline constexpr std::size_t range_inline_tasks = 64;
// The most values one piece of a question writes: pieces with more are cut
// first, so that a batch of values (or the piece a limit falls in) needs
// no more memory than this a thread, 8 MiB.
inline constexpr std::uint64_t value_piece_values = std::uint64_t(1) << 20;
// Values written at once from which a walk hands its values on by stores
// that bypass the caches (count/kernels/value_stream.hpp): an L3's worth,
// 32 MiB, past which the caller reads them from memory anyway...
inline constexpr std::uint64_t streamed_values_least = std::uint64_t(1) << 22;
// ...on this many threads or more, whose plain stores fill the memory's
// bandwidth with the reads of the lines they write. 10^8 values near
// 2^50+2^48 on an AVX-512 EPYC: on 15 threads the writing 6.1 -> 4.3 ms;
// on 4 alike; on one thread, where the walk and not the memory sets the
// pace, the copy through the buffer costs more (2^40: 0.030 -> 0.040 s).
inline constexpr unsigned streamed_values_threads = 8;
// Values a piece of a stream of values may span for each member still
// wanted (at least value_piece_values of them) before it is cut: the levels
// past 56 hold a member in four to six values, so a piece this wide holds
// what is wanted a few times over, and the first values of a long range
// are found without counting whole subtrees of its level.
inline constexpr double value_span_per_member = 16;
// Walkers kept idle between questions (count/question_engine.hpp), from some
// 30 KiB to 3.5 MiB each (the deeper the last level, the more): enough for
// every thread of this machine and a few more at the levels a caller's
// questions meet.
inline constexpr std::size_t idle_walkers = 64;
// Plans kept between questions (count/question_engine.hpp), up to some
// 3 MiB each: a caller's questions meet a few levels, on one or two thread
// counts and one kernel.
inline constexpr std::size_t kept_plans = 16;
// The n-th member below a node of this many members or fewer is read off
// its values rather than found by counting its children.
inline constexpr std::uint64_t nth_values_below = 4096;
// The resumable counting questions (count/question_tally.hpp).
// Tasks a window's part of a level is cut into (shared by the windows),
// whatever this run's threads, so that a checkpoint or a shard names the
// same tasks on any machine: 8 a thread for 512 threads, and a line each
// in a save.
inline constexpr std::uint64_t tally_tasks = 4096;
// The most windows a tally keeps: a line each in every save.
inline constexpr std::uint64_t max_tally_windows = std::uint64_t(1) << 16;
inline constexpr int tally_format_version = 1;
// The save of --values with --checkpoint (count_app/values_save.hpp).
inline constexpr int values_save_version = 1;

}  // namespace config

}  // namespace prefix4free::counter
