// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The fixed values of prefix4free (its file names, the staging capacity, the
// level range, the record format) and its tuning knobs, each with its reason.

#include <cstddef>
#include <cstdint>

namespace prefix4free::levels {

namespace config {

// The level files, in the current directory: the last completed level, and
// the level being built, which replaces it once complete.
inline constexpr const char* prev_file = "prev.txt";
inline constexpr const char* array_file = "array.txt";
// The file a run holds locked in its directory, so that no second run there
// rewrites the level files under it; it holds the PID of the run that has it.
inline constexpr const char* lock_file = ".prefix4free.lock";

// Exit status for an argument the program does not take (files fail with 2 as well).
inline constexpr int exit_usage = 2;

// Most worker threads --threads takes, as prefix4free-count takes: far
// above any machine, it only catches typos.
inline constexpr unsigned max_threads = 4096;

// Values staged in memory per batch; a full batch goes to "array.txt" and is flushed.
inline constexpr std::size_t temp_capacity = 1000000000;
// Bytes per staged value: values are kept as 128-bit integers.
inline constexpr std::size_t temp_value_bytes = 16;

// Levels built after the seed level 1.
inline constexpr int first_level = 2;
inline constexpr int last_level = 63;

// Characters of the value field of a record; a record is the field and a line feed.
inline constexpr int record_field = 10;
inline constexpr int record_bytes = record_field + 1;
// Most digits a wide record may hold; longer ones are malformed (keeps 2n + 1 inside 128 bits).
inline constexpr int record_max_digits = 36;
// Bytes of a line that can matter to the reader: the field plus the longest wide value.
inline constexpr int record_significant_bytes = record_max_digits + 2;

// Bytes read from "prev.txt" per read call: large enough to keep the disk streaming.
inline constexpr std::size_t read_chunk_bytes = std::size_t(32) << 20;
// Bytes per read call when a chunk is read by several threads at once.
inline constexpr std::size_t parallel_read_bytes = std::size_t(2) << 20;
// Bytes per write call to a level file: large sequential writes are what the disk likes.
inline constexpr std::size_t write_block_bytes = std::size_t(16) << 20;
// Bytes per write call through the page cache: copies of this size stay in
// the processor's cache; multi-megabyte ones were measured several times slower.
inline constexpr std::size_t cached_write_bytes = std::size_t(256) << 10;
// A level expected to be at least this large is written with direct I/O;
// smaller ones fit the page cache without being throttled to disk speed.
inline constexpr unsigned long long direct_write_min_bytes = 768ULL << 20;
// Alignment of buffers and offsets for direct I/O (covers 4096-byte logical blocks).
inline constexpr std::size_t direct_io_alignment = 4096;

// Bytes of "prev.txt" per parsing task: small enough to spread a read chunk
// over every core, large enough that each sieve window pays for itself.
inline constexpr std::size_t parse_piece_bytes = std::size_t(512) << 10;
// Pieces of "prev.txt" in flight at once, each holding its children's
// records until they are written: two read chunks' worth keeps every core
// busy while the writer drains them in order, in about 150 MB.
inline constexpr std::size_t stream_pieces = 2 * (read_chunk_bytes / parse_piece_bytes);
// Threads that read a chunk of "prev.txt" side by side: enough to keep the
// disk's queue full and the page-cache copies on several cores.
inline constexpr unsigned read_threads = 8;
// Blocks of write_block_bytes that a large level file is written through:
// one being filled and the rest queued for the disk.
inline constexpr std::size_t write_behind_blocks = 4;
// A run of parents is sieved when its children's window is at most this many
// times the number of children (levels are about 0.8 dense); sparser runs
// test each child on its own.
inline constexpr std::uint64_t sieve_max_sparseness = 64;
// Seconds between rewrites of the progress line on a terminal.
inline constexpr double progress_interval_seconds = 0.25;

}  // namespace config

}  // namespace prefix4free::levels
