// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/merge.hpp"

#include <map>

#include "common/posix_io.hpp"
#include "count/key_value_text.hpp"
#include "count/question_tally.hpp"
#include "count/rejected_input.hpp"
#include "count/subtrees.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

// Shards print as stored, counted from 0, so the last of 8 reads "shard 7 of 8".
std::string describe(const Partial& p) {
    return "shard " + std::to_string(p.shard) + " of " + std::to_string(p.shards);
}

}  // namespace

LevelCounts merge_partials(const std::vector<Partial>& parts, const std::vector<std::string>& names) {
    if (parts.empty()) reject_input("--merge: no partial results given");
    // The first part sets the last level, split level and shard count that the others must match,
    // so an odd first part shows up as a mismatch of the second.
    const Partial& first = parts[0];
    // The index is kept, not just the shard, so that a duplicate can be reported with the name of
    // the part that held the shard first.
    std::map<std::uint64_t, std::size_t> seen;  // shard -> index in parts
    LevelCounts total{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Partial& p = parts[i];
        // Parts of every format version read (2 to 4) add up: a shard
        // counted again by a newer program joins the older parts.
        if (p.last_level != first.last_level ||
            p.split_level != first.split_level || p.shards != first.shards)
            reject_input(names[i] + ": " + describe(p) + " of a count to level " + std::to_string(p.last_level) +
                         " (split " + std::to_string(p.split_level) + ") does not match " + names[0] + ": " +
                         describe(first) + " to level " + std::to_string(first.last_level) + " (split " +
                         std::to_string(first.split_level) + ")");
        // emplace leaves an existing entry alone, so on a duplicate at->second is still the
        // earlier part.
        auto [at, fresh] = seen.emplace(p.shard, i);
        if (!fresh) reject_input(names[i] + ": " + describe(p) + " is also in " + names[at->second]);
        for (int level = 2; level <= p.last_level; ++level) {
            std::uint64_t& sum = total[std::size_t(level)];
            // Unsigned addition would wrap silently; the builtin reports the overflow, and the
            // merge is refused rather than returning a small wrong count.
            if (__builtin_add_overflow(sum, p.counts[std::size_t(level)], &sum))
                reject_input(names[i] + ": the counts of level " + std::to_string(level) + " overflow");
        }
    }
    // Duplicates were refused above, so parts.size() is the number of distinct shards. With shards
    // 0 and 2 of 4 given, the loop stops at shard 1 and reports 2 of 4 missing.
    for (std::uint64_t s = 0; s < first.shards; ++s)
        if (!seen.count(s))
            reject_input("--merge: shard " + std::to_string(s) + " of " + std::to_string(first.shards) +
                         " is missing (" + std::to_string(first.shards - parts.size()) + " of " +
                         std::to_string(first.shards) + " missing in all)");
    return total;
}

MergedCount merge_files(const std::vector<std::string>& files, bool require_double_check,
                        const std::function<void(const std::string&)>& note) {
    std::vector<Partial> parts;
    for (const std::string& f : files) {
        // Parts are appended in the order of files, which lets merge_partials name parts[i] by
        // files[i].
        parts.push_back(read_partial(f));
        const Partial& p = parts.back();
        const std::string lacks = what_partial_lacks(p);
        if (require_double_check && !p.double_checked)
            reject_input("--require-double-check: " + f + ": " + describe(p) + " was not double-checked" +
                         (lacks.empty() ? "" : " (" + lacks + ")"));
        // note is empty by default, and calling an empty std::function throws.
        if (!lacks.empty() && note) note(f + ": " + lacks);
        const std::string mismatch = p.version >= 4 ? totals_mismatch(p) : "";
        if (!mismatch.empty()) reject_input(f + ": " + describe(p) + ": " + mismatch);
    }
    // An empty list of files is refused in here, so parts[0] can be read only after this call.
    const LevelCounts counts = merge_partials(parts, files);
    // Parts each sound may still add up to what cannot be.
    ImplausibleCount bad = implausible_count(counts, parts[0].last_level, 0, 3);
    // A level of 0 means that nothing was found, so the second test runs only when the first
    // passes.
    if (!bad.level) bad = below_lower_bound(counts, 5, parts[0].last_level);
    if (bad.level) reject_input("--merge: the merged " + bad.why);
    MergedCount merged{counts, parts[0].last_level, {}, {}};
    bool unrecorded = false, unchecked = false;
    // A version 3 part beside an unchecked version 4 part gives false; beside a double-checked one
    // it leaves the answer nullopt.
    for (const Partial& p : parts) {
        merged.counted_by.add(p.counted_by);
        unrecorded |= p.version < 4;  // older formats do not say
        unchecked |= p.version >= 4 && !p.double_checked;
    }
    // One part known unchecked settles it; else one that does not say leaves it open.
    if (unchecked)
        merged.double_checked = false;
    else if (!unrecorded)
        merged.double_checked = true;
    return merged;
}

bool is_tally_file(const std::string& path) {
    const WholeFile file = read_whole_file(path, config::max_checkpoint_bytes);
    // A failed read and a file of another kind both give false.
    return file.outcome == WholeFile::read && is_question_tally(file.text);
}

MergedQuestion merge_tally_files(const std::vector<std::string>& files) {
    std::vector<QuestionTally> tallies;
    for (const std::string& f : files) tallies.push_back(read_question_tally(f));
    const MergedTally merged = merge_tallies(tallies, files);
    // The range and the number of windows come from the first tally, the counts from all of them.
    return {tallies[0].a, tallies[0].b, tallies[0].windows, merged.window_counts};
}

}  // namespace prefix4free::count_app
