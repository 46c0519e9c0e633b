// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Level expansion: one level of the tree from the previous one.

#include <cstddef>
#include <memory>
#include <optional>

#include "levels/config.hpp"
#include "levels/level_files.hpp"
#include "common/fourth_power.hpp"
#include "common/int128.hpp"

namespace prefix4free::levels {

// The level pipeline, kept from one level to the next: the worker threads
// and the threads that read and write, the pieces in flight with their
// buffers. Started by the first level (after that level's staging request)
// and kept for the whole run, so that later levels start with warm threads
// and no fresh buffers to fault in. The workers are `threads` (0: one per
// processor the process may run on); the readers and the writer are
// apart, as they wait for the disk rather than use a core.
class LevelWorkspace {
public:
    explicit LevelWorkspace(unsigned threads = 0);
    ~LevelWorkspace();
    LevelWorkspace(const LevelWorkspace&) = delete;
    LevelWorkspace& operator=(const LevelWorkspace&) = delete;

    struct Pipeline;
    Pipeline& pipeline();
    // The worker threads that expand its pieces (once started, those that started).
    unsigned worker_threads() const;

private:
    unsigned threads_;
    std::unique_ptr<Pipeline> pipeline_;
};

// Builds level `level` from config::prev_file into config::array_file in
// the current directory, then renames the second over the first. Returns the count of
// the new level. The level streams: pieces of "prev.txt" are expanded on
// all cores and their children written in order while the next ones are
// read. After every `capacity` values the file is flushed and the staging
// block asked for again.
//
// Reading ends quietly at the first line that is not a record.
Int128 expand_level(LevelWorkspace& workspace, int level, std::size_t capacity = config::temp_capacity);

// The same for the level after parents, what "prev.txt" held when it was
// written, which it must still hold: as many records, each of its level and
// above the one before (none blank), no line that is not one, and the same
// bytes (their number and CRC-32). Any other file is no level to build on:
// the new level is not kept (array.txt is removed, prev.txt left as it is)
// and a Failure of status 2 names the file and what differs. Returns what
// the new level's file holds.
WrittenLevel expand_level_from(LevelWorkspace& workspace, const WrittenLevel& parents,
                               std::size_t capacity = config::temp_capacity);

// The same with a workspace of its own, for a single level.
Int128 expand_level(int level, std::size_t capacity = config::temp_capacity);

}  // namespace prefix4free::levels
