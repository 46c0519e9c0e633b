// SPDX-License-Identifier: BSD-2-Clause
#include "count/partial_result.hpp"

#include <algorithm>
#include <string_view>

#include "common/failure.hpp"
#include "common/posix_io.hpp"
#include "count/digest.hpp"
#include "count/key_value_text.hpp"
#include "count/rejected_input.hpp"
#include "count/subtrees.hpp"

namespace prefix4free::counter {

namespace {

// Turns a shard's finished count into a checksummed text and reads that text back, refusing counts
// that cannot be true. On the way out, partial_of builds a Partial from a plan and its counts, and
// format_partial writes it, lowering the format version when totals or digests are incomplete. On
// the way in, read_partial loads the file and parse_partial takes the lines in the order they were
// written, judging the counts once the checksum holds. Both directions share the plan, which gives
// the subtrees a shard owns and so the place of each total and digest.
const char* const magic = "prefix4free-count partial";

// Writes one line per subtree, pairing number, total and digest by place, so the lists must be
// equally long. format_partial lowers the version first, which keeps a merely incomplete result
// from ending in internal_error.
void write_checks(KeyValueWriter& out, const Partial& p, const std::vector<std::uint64_t>& subtrees) {
    out.words("program", {p.program});
    out.line("double-checked N", {std::uint64_t(p.double_checked)});
    out.line("sample-checked N seed N", {p.sample_size, p.sample_seed});
    if (subtrees.size() != p.totals.size()) internal_error("a partial result's totals are not its subtrees'");
    out.line("subtrees N", {subtrees.size()});
    if (p.version >= 5 && p.digests.size() != p.totals.size()) internal_error("a partial result's digests are not its subtrees'");
    for (std::size_t k = 0; k < subtrees.size(); ++k) {
        if (p.version >= 5)
            out.line("subtree N N N", {subtrees[k], p.totals[k], p.digests[k]});
        else
            out.line("subtree N N", {subtrees[k], p.totals[k]});
    }
}

// Read before the checksum is known good, judged after it.
struct ReadChecks {
    int line = 0;  // of "subtrees"
    // The subtree numbers in file order, kept until parse_partial has a plan to compare them with.
    std::vector<std::uint64_t> numbers;
};

// Needs p.version and p.split_level already set: the version picks the form of the subtree lines,
// the split bounds how many there may be.
ReadChecks read_checks(KeyValueReader& in, Partial& p) {
    const std::vector<std::string> program = in.words("program", 1);
    if (program.size() != 1 || !is_version_word(program[0])) in.fail("expected 'program' and a version");
    p.program = program[0];
    const std::uint64_t double_checked = in.expect("double-checked N")[0];
    if (double_checked > 1) in.fail("double-checked is 0 or 1");
    p.double_checked = double_checked == 1;
    const std::vector<std::uint64_t> sample = in.expect("sample-checked N seed N");
    p.sample_size = sample[0];
    p.sample_seed = sample[1];
    ReadChecks read;
    const std::uint64_t n = in.expect("subtrees N")[0];
    read.line = in.line_number();
    // Checked before the loop, so a damaged number cannot drive it or the growth of the lists.
    if (n > subtree_count(p.split_level)) in.fail("more subtrees than the split has");
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::vector<std::uint64_t> t = in.expect(p.version >= 5 ? "subtree N N N" : "subtree N N");
        read.numbers.push_back(t[0]);
        p.totals.push_back(t[1]);
        if (p.version >= 5) p.digests.push_back(t[2]);
    }
    return read;
}

// The one mapping between a partial result and the count it is of: its
// last level, split and shard, each named once, handed to f as (the job's,
// the partial's) in whichever direction f copies or compares them.
template <typename Job, typename Part, typename F>
void geometry_fields(Job& job, Part& partial, F f) {
    f(job.last_level, partial.last_level);
    f(job.split_level, partial.split_level);
    f(job.shard, partial.shard);
    f(job.shards, partial.shards);
}

}  // namespace

// Reuses the stored plan only while its job still equals the partial's fields, since these are
// public and may change after the plan was made. If last_level went from 40 to 41, say, a new plan
// is built from the fields.
Plan plan_of(const Partial& partial) {
    if (const Plan* plan = partial.plan.get()) {
        bool same = true;
        geometry_fields(plan->job(), partial, [&](const auto& j, const auto& q) { same = same && j == q; });
        if (same) return *plan;
    }
    CountJob job;
    geometry_fields(job, partial, [](auto& j, const auto& q) { j = q; });
    return Plan(job);
}

std::string what_partial_lacks(const Partial& p) {
    if (p.version >= 5) return "";
    if (p.version == 4) return "format 4: no subtree digests, so a count moved between levels is not seen";
    return "format " + std::to_string(p.version) + ": no subtree totals" + (p.version < 3 ? " or kernels" : "") +
           ", nor what checks it passed; cannot be verified";
}

// Totals are compared first, then digests from version 5 on. A partial without totals sums to 0,
// so it is reported as differing as soon as a count below the split is not 0.
std::string totals_mismatch(const Partial& p) {
    std::uint64_t totals = 0;
    // A sum that wrapped round could equal the counts by accident, so overflow is an answer of its
    // own here, unlike for the digests.
    for (std::uint64_t t : p.totals)
        if (__builtin_add_overflow(totals, t, &totals)) return "its subtrees' totals overflow";
    const std::uint64_t below = nodes_below(p.counts, p.split_level, p.last_level);
    if (totals != below)
        return "its subtrees' totals add up to " + std::to_string(totals) + ", its counts below the split level to " +
               std::to_string(below);
    std::uint64_t digests = 0;
    for (std::uint64_t d : p.digests) digests += d;  // modulo 2^64, as digests add
    // Moving one node from level 30 to level 31 leaves the sum of the totals as it was; the digest
    // is what tells the two apart.
    if (p.version >= 5 && digests != digest_below(p.counts, p.split_level, p.last_level))
        return "its subtrees' digests do not add up to the digest of its counts: a count was changed";
    return "";
}

// Leaves totals and digests empty and the checks at their defaults, so format_partial writes
// format 3 if the shard has any subtrees. The plan is copied, so the partial may outlive the
// caller's.
Partial partial_of(const Plan& plan, const LevelCounts& counts, const CountedBy& by) {
    const CountJob& job = plan.job();
    Partial p;
    geometry_fields(job, p, [](const auto& j, auto& q) { q = j; });
    p.counts = counts;
    p.counted_by = by;
    p.plan = std::make_shared<const Plan>(plan);
    return p;
}

Partial partial_of(const Plan& plan, const FinishedSubtrees& finished, const CountedBy& by) {
    Partial p = partial_of(plan, finished.counts, by);
    // All or nothing: one unknown_total leaves the whole list empty, as the marker would otherwise
    // be written and summed like a real total.
    if (std::find(finished.totals.begin(), finished.totals.end(), unknown_total) == finished.totals.end())
        p.totals = finished.totals;
    // Digests are kept only beside kept totals, one for each and none missing, because both are
    // matched to subtrees by place.
    if (!p.totals.empty() && finished.digests.size() == p.totals.size() &&
        std::all_of(finished.digests.begin(), finished.digests.end(), [](const auto& d) { return d.has_value(); }))
        for (const auto& d : finished.digests) p.digests.push_back(*d);
    return p;
}

std::string format_partial(const Partial& partial) {
    // Works on a copy, so the lowered version stays out of the caller's partial.
    Partial p = partial;
    const Plan plan = plan_of(p);
    // For 8 subtrees, 8 totals with 5 digests give format 4, while no totals give format 3
    // whatever the digests: the next test then sees 3 and leaves it.
    if (p.version >= 4 && p.totals.size() != plan.subtrees().size()) p.version = 3;
    if (p.version >= 5 && p.digests.size() != p.totals.size()) p.version = 4;
    KeyValueWriter out;
    out.header(magic, p.version);
    out.line("levels N", {std::uint64_t(p.last_level)});
    out.line("split N", {std::uint64_t(p.split_level)});
    out.line("shard N of N", {p.shard, p.shards});
    if (p.version >= 3) out.words("kernels", counted_by_words(p.counted_by));
    out.counts(p.counts, p.last_level);
    if (p.version >= 4) write_checks(out, p, plan.subtrees());
    out.line("end");
    return out.checksummed();
}

std::uint64_t subtrees_of(const Partial& partial) { return plan_of(partial).subtrees().size(); }

// Each field is range-checked before a later step relies on it: the last level before it indexes
// the counts, the split and shard before a plan is made from them.
Partial parse_partial(const std::string& text, const std::string& name) {
    KeyValueReader in(text, name);
    Partial p;
    p.version = in.header(magic, config::shard_format_version, config::oldest_shard_version,
                          "from a prefix4free-count before partial results had a checksum: count this shard again");
    const std::uint64_t levels = in.expect("levels N")[0];
    // Compared as 64 bits before the conversion to int, so a huge number cannot be cut down to one
    // that looks valid.
    if (levels < 2 || levels > std::uint64_t(config::max_level))
        in.fail("last level " + std::to_string(levels) + " is not from 2 to " +
                std::to_string(config::max_level));
    p.last_level = int(levels);
    const std::uint64_t split = in.expect("split N")[0];
    if (split < std::uint64_t(config::min_split_level) ||
        split > std::uint64_t(config::max_split_level))
        in.fail("split level " + std::to_string(split) + " is out of range");
    p.split_level = int(split);
    const std::vector<std::uint64_t> shard = in.expect("shard N of N");
    // Shards are numbered from 0: "shard 3 of 4" is the last of four, "shard 4 of 4" is refused.
    if (shard[1] == 0 || shard[0] >= shard[1]) in.fail("shard " + std::to_string(shard[0]) + " of " +
                                                       std::to_string(shard[1]) + " does not exist");
    p.shard = shard[0];
    p.shards = shard[1];
    p.counted_by = p.version >= 3 ? read_counted_by(in) : CountedBy{{}, true};
    if (p.counted_by.empty()) in.fail("no kernel named");
    const int first_count_line = in.line_number() + 1;
    in.counts(p.counts, p.last_level);
    const ReadChecks checks = p.version >= 4 ? read_checks(in, p) : ReadChecks{};
    in.expect_checksummed_end();
    // Judged once the checksum holds: a changed byte is told as such.
    // Shard 0 alone counts the levels down to the split.
    const int zero_through = p.shard == 0 ? 0 : p.split_level;
    // With the split at 20, a shard other than 0 has 0 at level 20 but may have nodes at 21, so
    // doubling can first be asked of level 22 against 21.
    const int first_twice = p.shard == 0 ? 3 : p.split_level + 2;
    const ImplausibleCount bad = implausible_count(p.counts, p.last_level, zero_through, first_twice);
    if (bad.level) in.fail_at(first_count_line + bad.level - 2, bad.why);
    // Made only now that the fields are checked, and kept so that later calls of plan_of need not
    // build it again.
    p.plan = std::make_shared<const Plan>(plan_of(p));
    const Plan& plan = *p.plan;
    const ImplausibleCount beyond =
        beyond_subtrees(p.counts, p.last_level, p.split_level, p.split_level, plan.subtrees().size());
    if (beyond.level) in.fail_at(first_count_line + beyond.level - 2, beyond.why);
    // Shard 0 holds levels 2 to the split whole; every part, below its
    // roots, the levels from four below the roots' children on.
    ImplausibleCount low = p.shard == 0 ? below_lower_bound(p.counts, 5, p.split_level) : ImplausibleCount{};
    // The bound for level k also reads level k-4, which must lie below the roots: with the split
    // at 20, level 25 is the first, using 24 and 21.
    if (!low.level) low = below_lower_bound(p.counts, p.split_level + 5, p.last_level);
    if (low.level) in.fail_at(first_count_line + low.level - 2, low.why);
    // Number, order and length must all match, since totals and digests are found by place.
    // Whether they add up is left to totals_mismatch.
    if (p.version >= 4 && checks.numbers != plan.subtrees())
        in.fail_at(checks.line, "the subtrees listed are not those of shard " + std::to_string(p.shard) + " of " +
                                    std::to_string(p.shards));
    return p;
}

// The path doubles as the name that starts the messages of parse_partial, so errors of reading and
// of parsing both name the file.
Partial read_partial(const std::string& path) {
    const WholeFile file = read_whole_file(path, config::max_partial_bytes);
    switch (file.outcome) {
    case WholeFile::cannot_open: reject_input(path + ": cannot open: " + system_reason(file.error));
    case WholeFile::read_error: reject_input(path + ": read error: " + system_reason(file.error));
    case WholeFile::too_long: reject_input(path + ": too long for a partial result");
    case WholeFile::not_regular: reject_input(path + ": not a regular file");
    case WholeFile::read: break;
    }
    return parse_partial(file.text, path);
}

}  // namespace prefix4free::counter
