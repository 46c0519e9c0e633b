// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The checks of the counter's two text readers, shared by their fuzz
// targets and the corpus tests: any bytes are either refused with a Failure
// or read into something that writes back and reads again the same, and
// whose counts can be true when the reader says they can.

#include <string>

#include "common/failure.hpp"
#include "count/checkpoint.hpp"
#include "count/key_value_text.hpp"
#include "count/partial_result.hpp"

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
    if (!implausible_count(s.finished.counts, s.job.last_level, dealt, dealt + 2).why.empty())
        return "took counts that cannot be true";
    const std::string again = format_checkpoint(s.job, s.subtrees, s.finished);
    try {
        const SavedCount t = parse_checkpoint(again, "again");
        if (t.finished.done != s.finished.done || t.finished.counts != s.finished.counts || t.subtrees != s.subtrees)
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
    if (!implausible_count(p.counts, p.last_level, zero_through, p.shard == 0 ? 3 : p.split_level + 2).why.empty())
        return "took counts that cannot be true";
    try {
        const Partial q = parse_partial(format_partial(p), "again");
        if (q.counts != p.counts || q.shard != p.shard || q.shards != p.shards || q.last_level != p.last_level ||
            q.split_level != p.split_level)
            return "reads back otherwise";
    } catch (const Failure& e) {
        return std::string("its own text refused: ") + e.what();
    }
    return "";
}

}  // namespace text_check
