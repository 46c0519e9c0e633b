// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The counting questions (the members of [A, B], in K windows) as a count
// is run when it is long: resumed from a checkpoint, or cut into shards
// whose tallies a merge adds up. The question is cut into a fixed list of
// tasks, numbered the same on any machine and with any threads; shard I of
// N owns the tasks whose number is I modulo N, and a checkpoint keeps the
// count of each task it has finished.
//
// The text form of a tally, a checkpoint's and a shard's alike (this is
// the one description of it; doc/count.md shows an example):
//   prefix4free-count question <format version>
//   range <A> <B> windows <K>
//   shard <I> of <N>
//   grid <T> <D>                 the question's T tasks (of every shard) and D, the
//                                digest of how they were cut: another program's cut,
//                                or other counts of whole levels, are another question
//   program <version>            the prefix4free-count that counted it
//   kernels <name> ...           the kernels that counted its tasks (none: none counted)
//   tasks <C>                    then C times, ascending:
//   task <number> <members>      a finished task of this shard and the members it holds
//   window <i> <members>         K times, i from 0: the members of window i in those
//                                tasks, adding up to theirs
//   end
//   checksum <16 hex digits>     FNV-1a (64 bits) of every byte before this line

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "count/counted_by.hpp"
#include "count/questions.hpp"

namespace prefix4free::counter {

struct QuestionTally {
    std::uint64_t a = 0, b = 0, windows = 1;
    std::uint64_t shard = 0, shards = 1;
    std::uint64_t tasks = 0;  // of every shard
    std::uint64_t grid = 0;
    std::string program = "unknown";
    CountedBy counted_by;
    std::map<std::uint64_t, std::uint64_t> counted;  // a finished task's number: its members
    std::vector<std::uint64_t> window_counts;       // by window, of the finished tasks

    // The tasks this shard owns.
    std::uint64_t shard_tasks() const { return tasks / shards + (shard < tasks % shards ? 1 : 0); }
    bool complete() const { return counted.size() == shard_tasks(); }
};

std::string format_question_tally(const QuestionTally& tally);
// What the text of a tally says; a Failure (exit_usage) naming name and its
// line says why it cannot be taken (its checksum, its form, task counts
// that do not add up to the windows', a task of another shard).
QuestionTally parse_question_tally(const std::string& text, const std::string& name);
// The tally in the file at path; a Failure (exit_usage) when it cannot be
// read or taken.
QuestionTally read_question_tally(const std::string& path);
// Whether text starts as a tally does (and not as a partial result).
bool is_question_tally(const std::string& text);

// How a tally is counted: the shard's tasks alone; with a checkpoint,
// resumed from it (a Failure with exit_usage when it is of another
// question) and saved to it every save_seconds, when the tasks end and
// when a stop ends the run.
struct TallyControl {
    std::uint64_t shard = 0, shards = 1;
    std::string checkpoint;  // empty: none
    double save_seconds = 60;
    std::string program = "unknown";  // recorded in the tally
};

// The tally of the shard's tasks of count_windows(a, b, windows, options)
// (windows 1: count_range), finished; QuestionStopped when stopped, after
// the checkpoint's last save, which its kept tells.
QuestionTally tally_windows(std::uint64_t a, std::uint64_t b, std::uint64_t windows, const RangeOptions& options,
                            const TallyControl& control);

// The n-th member (nth_member) resumed from control's checkpoint and saved
// to it as tally_windows does (shards: none). Its save:
//   prefix4free-count nth <format version>
//   nth <N>
//   program <version>
//   kernels <name> ...           the kernels that counted any of it
//   levels <L>                   then L times:
//   level <level> <members>      a whole level past the known counts, counted
//   search <level> <descending 0 or 1> <T> <D>
//                                the level searched (0 0 0 0: none), its T tasks in
//                                the search's order and the digest of their cut
//   tasks <C>                    then C times, ascending:
//   task <number> <members>      a task of the search counted and its members
//   end
//   checksum <16 hex digits>
std::uint64_t nth_resumed(std::uint64_t n, const RangeOptions& options, const TallyControl& control);

// The tallies of every shard of one question added up: their window
// counts, and the kernels that counted them. A Failure (exit_usage) when
// they are not each shard of one question once, or one is unfinished.
struct MergedTally {
    std::vector<std::uint64_t> window_counts;
    CountedBy counted_by;
};
MergedTally merge_tallies(const std::vector<QuestionTally>& tallies, const std::vector<std::string>& names);

}  // namespace prefix4free::counter
