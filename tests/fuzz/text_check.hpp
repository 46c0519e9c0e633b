// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The checks of the counter's text readers (checkpoints, partial results,
// the questions' tallies), shared by their fuzz
// targets and the corpus tests: any bytes are either refused with a Failure
// or read into something that writes back and reads again the same, and
// whose counts can be true when the reader says they can.

#include <string>

#include "common/failure.hpp"
#include "count/checkpoint.hpp"
#include "count/key_value_text.hpp"
#include "count/partial_result.hpp"
#include "count/question_tally.hpp"
#include "count/subtrees.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

namespace text_check {

// Empty when the checkpoint reader behaves on input; else what went wrong.
inline std::string checkpoint(const std::string& input) {
    SavedCount s;
    try {
        s = parse_checkpoint(input, "ck");
    } catch (const Failure&) {
        return "";
    }
    if (s.finished.done.size() != s.subtrees) return "done flags for another number of subtrees";
    const int dealt = s.job.dealt_level;
    if (!implausible_count(s.finished.counts, s.job.last_level, dealt, dealt + 2).why.empty() ||
        beyond_subtrees(s.finished.counts, s.job.last_level, dealt, s.job.split_level, s.finished.done_count()).level)
        return "took counts that cannot be true";
    if (s.finished.done_count() > 0 && s.counted_by.empty()) return "took finished subtrees that no kernel counted";
    const std::string again = format_checkpoint(s);
    try {
        const SavedCount t = parse_checkpoint(again, "again");
        if (t.finished.done != s.finished.done || t.finished.counts != s.finished.counts || t.subtrees != s.subtrees ||
            t.counted_by != s.counted_by)
            return "reads back otherwise";
    } catch (const Failure& e) {
        return std::string("its own text refused: ") + e.what();
    }
    return "";
}

// Empty when the partial-result reader behaves on input; else what went wrong.
inline std::string partial(const std::string& input) {
    Partial p;
    try {
        p = parse_partial(input, "part");
    } catch (const Failure&) {
        return "";
    }
    const int zero_through = p.shard == 0 ? 0 : p.split_level;
    if (!implausible_count(p.counts, p.last_level, zero_through, p.shard == 0 ? 3 : p.split_level + 2).why.empty() ||
        beyond_subtrees(p.counts, p.last_level, p.split_level, p.split_level, subtrees_of(p)).level)
        return "took counts that cannot be true";
    if (p.counted_by.empty()) return "took a part that no kernel counted";
    try {
        const Partial q = parse_partial(format_partial(p), "again");
        if (q.counts != p.counts || q.shard != p.shard || q.shards != p.shards || q.last_level != p.last_level ||
            q.split_level != p.split_level || q.counted_by != p.counted_by)
            return "reads back otherwise";
    } catch (const Failure& e) {
        return std::string("its own text refused: ") + e.what();
    }
    return "";
}

// Empty when the question tally reader behaves on input; else what went wrong.
inline std::string tally(const std::string& input) {
    QuestionTally t;
    try {
        t = parse_question_tally(input, "tally");
    } catch (const Failure&) {
        return "";
    }
    if (t.counted.size() > t.shard_tasks()) return "more tasks than its shard owns";
    std::uint64_t tasks = 0, windows = 0;
    for (const auto& [number, members] : t.counted) {
        if (number >= t.tasks || number % t.shards != t.shard) return "took a task of another shard";
        tasks += members;
    }
    if (t.window_counts.size() != t.windows) return "windows for another number of them";
    for (std::uint64_t w = 0; w < t.windows; ++w) {
        if (t.window_counts[w] > window_last(t.a, t.b, t.windows, w) - window_start(t.a, t.b, t.windows, w) + 1)
            return "took a window of more members than values";
        windows += t.window_counts[w];
    }
    if (tasks != windows) return "took windows that do not add up to its tasks";
    try {
        const QuestionTally u = parse_question_tally(format_question_tally(t), "again");
        if (u.a != t.a || u.b != t.b || u.windows != t.windows || u.shard != t.shard || u.shards != t.shards ||
            u.tasks != t.tasks || u.grid != t.grid || u.counted != t.counted || u.window_counts != t.window_counts ||
            u.counted_by != t.counted_by)
            return "reads back otherwise";
    } catch (const Failure& e) {
        return std::string("its own text refused: ") + e.what();
    }
    return "";
}

}  // namespace text_check
