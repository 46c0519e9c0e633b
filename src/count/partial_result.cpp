// SPDX-License-Identifier: BSD-2-Clause
#include "count/subtrees.hpp"
#include "count/partial_result.hpp"

#include "common/posix_io.hpp"
#include "count/key_value_text.hpp"
#include "count/rejected_input.hpp"

namespace prefix4free::counter {

namespace {

const char* const magic = "prefix4free-count partial";

// Far beyond any partial result: a wrong file, not worth reading on.
constexpr std::size_t max_partial_bytes = std::size_t(1) << 20;

}  // namespace

Partial partial_of(const CountJob& job, const LevelCounts& counts, const CountedBy& by) {
    Partial p;
    p.last_level = job.last_level;
    p.split_level = job.split_level;
    p.shard = job.shard;
    p.shards = job.shards;
    p.counts = counts;
    p.counted_by = by;
    return p;
}

std::string format_partial(const Partial& p) {
    KeyValueWriter out;
    out.header(magic, p.version);
    out.line("levels N", {std::uint64_t(p.last_level)});
    out.line("split N", {std::uint64_t(p.split_level)});
    out.line("shard N of N", {p.shard, p.shards});
    if (p.version >= 3) out.words("kernels", counted_by_words(p.counted_by));
    out.counts(p.counts, p.last_level);
    out.line("end");
    return out.checksummed();
}

std::uint64_t subtrees_of(const Partial& partial) {
    if (partial.last_level <= partial.split_level) return 0;
    CountJob job;
    job.last_level = partial.last_level;
    job.split_level = partial.split_level;
    job.shard = partial.shard;
    job.shards = partial.shards;
    return shard_subtrees(job).size();
}

Partial parse_partial(const std::string& text, const std::string& name) {
    KeyValueReader in(text, name);
    Partial p;
    p.version = in.header(magic, config::shard_format_version, config::oldest_shard_version,
                          "from a prefix4free-count before partial results had a checksum: count this shard again");
    const std::uint64_t levels = in.expect("levels N")[0];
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
    if (shard[1] == 0 || shard[0] >= shard[1]) in.fail("shard " + std::to_string(shard[0]) + " of " +
                                                       std::to_string(shard[1]) + " does not exist");
    p.shard = shard[0];
    p.shards = shard[1];
    p.counted_by = p.version >= 3 ? read_counted_by(in) : CountedBy{{}, true};
    if (p.counted_by.empty()) in.fail("no kernel named");
    const int first_count_line = in.line_number() + 1;
    in.counts(p.counts, p.last_level);
    in.expect_checksummed_end();
    // Judged once the checksum holds: a changed byte is told as such.
    // Shard 0 alone counts the levels down to the split.
    const int zero_through = p.shard == 0 ? 0 : p.split_level;
    const int first_twice = p.shard == 0 ? 3 : p.split_level + 2;
    const ImplausibleCount bad = implausible_count(p.counts, p.last_level, zero_through, first_twice);
    if (bad.level) in.fail_at(first_count_line + bad.level - 2, bad.why);
    const ImplausibleCount beyond =
        beyond_subtrees(p.counts, p.last_level, p.split_level, p.split_level, subtrees_of(p));
    if (beyond.level) in.fail_at(first_count_line + beyond.level - 2, beyond.why);
    return p;
}

Partial read_partial(const std::string& path) {
    const WholeFile file = read_whole_file(path, max_partial_bytes);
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
