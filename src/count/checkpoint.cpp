// SPDX-License-Identifier: BSD-2-Clause
#include "count/checkpoint.hpp"


#include <optional>
#include <vector>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "common/posix_io.hpp"
#include "common/report.hpp"
#include "count/digest.hpp"
#include "count/key_value_text.hpp"
#include "count/subtrees.hpp"
#include "count/rejected_input.hpp"
#include "count/save_files.hpp"

namespace prefix4free::counter {

namespace {

// Turns the finished part of a count into checksummed text and back, and ties that text to the
// plan being run. Reading goes through parse_save, which checks each item against those read
// before it, so that the finished flags are known before the counts, totals and digests that refer
// to them. Writing ends in the format_checkpoint that takes a SavedCount, whose lines follow the
// order in which parse_save asks for them; a change to one needs the same change in the other.
// Checkpoint loads a save while it is constructed, and later saves add this run's kernel to those
// already recorded.
const char* const magic = "prefix4free-count checkpoint";

// The digests of version 4 on: places ascending, each one finished, and the
// digests, when all are known, adding up to the digest of the counts.
void read_digests(KeyValueReader& in, SavedCount& s) {
    const std::uint64_t digests = in.expect("digests N")[0];
    std::uint64_t after = 0, sum = 0;
    for (std::uint64_t r = 0; r < digests; ++r) {
        const std::vector<std::uint64_t> t = in.expect("digest N N");
        // after is one past the last place read, so a repeated place is refused too: after place 2
        // it is 3, and a second 2 fails. That is why a number of lines equal to done_count() means
        // one line for each finished subtree.
        if (t[0] < after || t[0] >= s.subtrees || !s.finished.done[t[0]]) in.fail("a digest of no finished subtree");
        s.finished.digests[t[0]] = t[1];
        after = t[0] + 1;
        sum += t[1];  // modulo 2^64, as digests add
    }
    const std::uint64_t of_counts = digest_below(s.finished.counts, s.job.split_level, s.job.last_level);
    // With some digests missing the sum proves nothing, so a partial list is accepted as it is.
    if (digests == s.finished.done_count() && sum != of_counts)
        in.fail("the subtrees' digests do not add up to the digest of the counts: a count was changed");
}

// The totals and kept counts of version 3 on: places ascending, each one
// finished, and the totals, when all are known, adding up to the counts;
// from version 4 the digests between them.
void read_subtree_records(KeyValueReader& in, SavedCount& s, int version) {
    // Places that get no total line keep unknown_total, which the writer leaves out again when
    // this state is saved.
    s.finished.totals.assign(s.subtrees, unknown_total);
    const std::uint64_t totals = in.expect("totals N")[0];
    std::uint64_t after = 0, sum = 0;
    for (std::uint64_t r = 0; r < totals; ++r) {
        const std::vector<std::uint64_t> t = in.expect("total N N");
        if (t[0] < after || t[0] >= s.subtrees || !s.finished.done[t[0]]) in.fail("a total of no finished subtree");
        s.finished.totals[t[0]] = t[1];
        after = t[0] + 1;
        // Unlike digests, totals are plain sums: one that wrapped round could match the counts by
        // accident, so overflow is an error.
        if (__builtin_add_overflow(sum, t[1], &sum)) in.fail("totals overflow");
    }
    const std::uint64_t below = nodes_below(s.finished.counts, s.job.split_level, s.job.last_level);
    if (totals == s.finished.done_count() && sum != below)
        in.fail("the subtrees' totals add up to " + std::to_string(sum) + ", the counts to " + std::to_string(below));
    // Sized for version 3 as well, where no digest follows: its finished subtrees then have an
    // empty digest, not a digest of 0.
    s.finished.digests.assign(s.subtrees, std::nullopt);
    if (version >= 4) read_digests(in, s);
    const std::uint64_t kept = in.expect("kept N")[0];
    after = 0;
    for (std::uint64_t r = 0; r < kept; ++r) {
        const std::uint64_t place = in.expect("subtree N")[0];
        if (place < after || place >= s.subtrees || !s.finished.done[place]) in.fail("counts of no finished subtree");
        in.counts(s.finished.kept[place], s.job.last_level);
        after = place + 1;
    }
}

SavedCount parse_save(const std::string& text, const std::string& name) {
    // Outside the try block: what this throws leaves unchanged, while a Failure from the parsing
    // below is turned into a damaged save. The callers thus tell a damaged save from a sound one
    // of another count.
    const std::string body = checked_body(text);
    try {
        KeyValueReader in(body, name);
        SavedCount s;
        const int version = in.header(magic, config::checkpoint_format_version, config::oldest_checkpoint_version);
        const std::uint64_t levels = in.expect("levels N")[0];
        // Compared as 64-bit values before the conversion to int, so that a huge number cannot
        // wrap into a valid level.
        if (levels < 2 || levels > std::uint64_t(config::max_level)) in.fail("no such last level");
        s.job.last_level = int(levels);
        const std::uint64_t split = in.expect("split N")[0];
        const std::uint64_t dealt = in.expect("dealt N")[0];
        // The split is the dealt level or one below it: dealt D goes with split D or D + 1.
        // Testing dealt against its minimum and maximum also bounds split before both become int.
        if (dealt < std::uint64_t(config::min_split_level) || split < dealt || split > dealt + 1 ||
            dealt > std::uint64_t(config::max_split_level))
            in.fail("no such split");
        s.job.split_level = int(split);
        s.job.dealt_level = int(dealt);
        const std::vector<std::uint64_t> shard = in.expect("shard N of N");
        // Shards are numbered from 0: 0 of 1 passes, 1 of 1 does not.
        if (shard[1] == 0 || shard[0] >= shard[1]) in.fail("no such shard");
        s.job.shard = shard[0];
        s.job.shards = shard[1];
        s.subtrees = in.expect("subtrees N")[0];
        // Checked before the vectors are sized by it, so that a wrong number in the text does not
        // decide how much memory is asked for.
        if (s.subtrees > subtree_count(s.job.split_level)) in.fail("more subtrees than the split has");
        s.finished.done.assign(s.subtrees, 0);
        // Read before the runs, checked after them.
        const int kernels_line = in.line_number() + 1;
        if (version >= 2) s.counted_by = read_counted_by(in);
        const std::uint64_t runs = in.expect("runs N")[0];
        std::uint64_t after = 0;  // runs ascend and do not touch
        for (std::uint64_t r = 0; r < runs; ++r) {
            const std::vector<std::uint64_t> run = in.expect("done N N");
            // Ends are exclusive: "done 3 5" marks 3 and 4 and sets after to 6, so a next run from
            // 5 is refused, as it should have been part of the first. The bound on run[1] keeps
            // the marking loop inside done.
            if (run[0] < after || run[1] <= run[0] || run[1] > s.subtrees) in.fail("runs out of order");
            for (std::uint64_t k = run[0]; k < run[1]; ++k) s.finished.done[k] = 1;
            after = run[1] + 1;
        }
        const std::uint64_t done = s.finished.done_count();
        // Version 1 has no kernels line, so work it holds is marked as done by unrecorded kernels;
        // with nothing finished there is nothing to mark.
        if (version < 2) s.counted_by.unrecorded = done > 0;
        if (version >= 2 && done > 0 && s.counted_by.empty())
            in.fail_at(kernels_line, "no kernel named for its finished subtrees");
        const int first_count_line = in.line_number() + 1;
        in.counts(s.finished.counts, s.job.last_level);
        // Finished subtrees hold no level down to the dealt level (shard 0
        // counts those apart), and the roots' level only when it is below.
        const ImplausibleCount bad =
            implausible_count(s.finished.counts, s.job.last_level, s.job.dealt_level, s.job.dealt_level + 2);
        // Level 0 means that nothing was found. The count lines start at level 2, so level 5 is
        // reported three lines after the first.
        if (bad.level) in.fail_at(first_count_line + bad.level - 2, bad.why);
        const ImplausibleCount beyond =
            beyond_subtrees(s.finished.counts, s.job.last_level, s.job.dealt_level, s.job.split_level, done);
        if (beyond.level) in.fail_at(first_count_line + beyond.level - 2, beyond.why);
        // Comes after the counts and the finished flags, as the records are checked against both.
        if (version >= 3) read_subtree_records(in, s, version);
        in.expect_end();
        return s;
    } catch (const Failure& e) {
        // A right checksum over wrong text: written by another program.
        damaged(std::string("not a checkpoint: ") + e.what());
    }
}

// What differs between the job a save is of and the job asked for.
std::string differences(const SavedCount& s, const Plan& plan) {
    std::string out;
    // Adds to out only where the two texts differ, giving for instance "split level 20, not 21;
    // shard 0/2, not 1/2".
    auto differ = [&out](const std::string& what, const std::string& saved, const std::string& asked) {
        if (saved == asked) return;
        out += (out.empty() ? "" : "; ") + what + " " + saved + ", not " + asked;
    };
    const CountJob& job = plan.job();
    differ("last level", std::to_string(s.job.last_level), std::to_string(job.last_level));
    differ("split level", std::to_string(s.job.split_level), std::to_string(job.split_level));
    differ("dealt at level", std::to_string(s.job.dealt_level), std::to_string(plan.dealt_level()));
    differ("shard", std::to_string(s.job.shard) + "/" + std::to_string(s.job.shards),
           std::to_string(job.shard) + "/" + std::to_string(job.shards));
    // The number of subtrees follows from the job, so it is reported only when the job itself
    // matches and would otherwise hide the disagreement.
    if (out.empty()) differ("subtrees", std::to_string(s.subtrees), std::to_string(plan.subtrees().size()));
    return out;
}

// Each list is gathered first because its length is written before its lines. Totals and digests
// may be shorter than done, as after a resume from a version without them, hence the size tests
// before indexing.
void write_subtree_records(KeyValueWriter& out, const FinishedSubtrees& finished, int last_level) {
    std::vector<std::uint64_t> known;
    for (std::uint64_t k = 0; k < finished.done.size(); ++k)
        if (finished.done[k] && k < finished.totals.size() && finished.totals[k] != unknown_total) known.push_back(k);
    out.line("totals N", {known.size()});
    for (std::uint64_t k : known) out.line("total N N", {k, finished.totals[k]});
    std::vector<std::uint64_t> digested;
    for (std::uint64_t k = 0; k < finished.done.size(); ++k)
        if (finished.done[k] && k < finished.digests.size() && finished.digests[k]) digested.push_back(k);
    out.line("digests N", {digested.size()});
    for (std::uint64_t k : digested) out.line("digest N N", {k, *finished.digests[k]});
    std::uint64_t kept = 0;
    // done holds 0 or 1, so this counts the kept subtrees that are finished. It has to agree with
    // the filter in the loop below, or the reader would look for the wrong number of records.
    for (const auto& [place, counts] : finished.kept) kept += finished.done[place];
    out.line("kept N", {kept});
    for (const auto& [place, counts] : finished.kept)
        if (finished.done[place]) {
            out.line("subtree N", {place});
            out.counts(counts, last_level);
        }
}

}  // namespace

SavedCount parse_checkpoint(const std::string& text, const std::string& name) {
    try {
        return parse_save(text, name);
    } catch (const DamagedSave& d) {
        reject_input(name + ": damaged checkpoint (" + d.reason + ")");
    }
}

std::string format_checkpoint(const Plan& plan, const FinishedSubtrees& finished) {
    CountedBy by;
    // A save with nothing finished names no kernel; one with finished subtrees must, or parse_save
    // refuses it.
    if (finished.done_count() > 0) by.add(kernel_name(plan.job().kernel));
    return format_checkpoint(plan, finished, by);
}

std::string format_checkpoint(const Plan& plan, const FinishedSubtrees& finished, const CountedBy& by) {
    CountJob job = plan.job();
    // The saved job carries the level the plan deals at, the value that differences() compares on
    // resume.
    job.dealt_level = plan.dealt_level();
    return format_checkpoint(SavedCount{job, plan.subtrees().size(), finished, by});
}

std::string format_checkpoint(const SavedCount& save) {
    const CountJob& job = save.job;
    const FinishedSubtrees& finished = save.finished;
    // The runs of finished subtrees, first and end of each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    // Joins neighbours into the longest runs, as the reader refuses runs that touch: flags 1 1 0 1
    // give 0 to 2 and 3 to 4.
    for (std::uint64_t k = 0; k < finished.done.size();) {
        if (!finished.done[k]) {
            ++k;
            continue;
        }
        const std::uint64_t first = k;
        while (k < finished.done.size() && finished.done[k]) ++k;
        runs.emplace_back(first, k);
    }
    KeyValueWriter out;
    // The current version is written even for a save read from an older one, so the lines below
    // must be complete for it.
    out.header(magic, config::checkpoint_format_version);
    out.line("levels N", {std::uint64_t(job.last_level)});
    out.line("split N", {std::uint64_t(job.split_level)});
    out.line("dealt N", {std::uint64_t(job.dealt_level)});
    out.line("shard N of N", {job.shard, job.shards});
    out.line("subtrees N", {save.subtrees});
    out.words("kernels", counted_by_words(save.counted_by));
    out.line("runs N", {runs.size()});
    for (const auto& [first, end] : runs) out.line("done N N", {first, end});
    out.counts(finished.counts, job.last_level);
    write_subtree_records(out, finished, job.last_level);
    out.line("end");
    return out.checksummed();
}

Checkpoint::Checkpoint(std::string path, const Plan& plan)
    : plan_(plan), subtrees_(plan.subtrees().size()),
      files_(std::move(path), [this](const std::string& text, const std::string& name) {
          // Runs while files_ is being constructed, which is why plan_ and the resumed members
          // must be declared before it. They are filled only after the save has matched the plan,
          // so a refused one leaves nothing behind.
          SavedCount save = parse_save(text, name);
          const std::string mismatch = differences(save, plan_);
          if (!mismatch.empty()) reject_input(name + ": checkpoint of another count (" + mismatch + ")");
          resumed_ = std::move(save.finished);
          resumed_by_ = std::move(save.counted_by);
      }) {
    files_.note_passed_over();
}

CountedBy Checkpoint::counted_by(const FinishedSubtrees& finished) const {
    CountedBy by = resumed_by_;
    // A higher number of finished subtrees than the save had is the sign that this run's kernel
    // did some of the work; resuming and saving without progress leaves the recorded names as they
    // were.
    if (subtrees_ == 0 || finished.done_count() > resumed_.done_count()) by.add(kernel_name(plan_.job().kernel));
    return by;
}

bool Checkpoint::complete() const { return subtrees_ == 0 || resumed_.done_count() == subtrees_; }

void Checkpoint::save(const FinishedSubtrees& finished) {
    files_.save(format_checkpoint(plan_, finished, counted_by(finished)));
}

}  // namespace prefix4free::counter
