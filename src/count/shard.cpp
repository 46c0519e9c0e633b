/*
 * Turns one shard's counts into a line-based text, reads such a text back with every field
 * checked, and adds the shards of one count together. A file goes through read_partial, which
 * loads it whole and hands it to parse_partial; merge_partials then works on the parsed values.
 * The writer and the parser must agree on the wording and order of the lines, since the parser
 * asks for them one by one. Bad input ends in an exception, so a caller gets either a complete
 * result or none.
 */
#include "count/shard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "count/config.hpp"
#include "count/line_reader.hpp"
#include "common/failure.hpp"

namespace {

// Shared by writer and parser, so that the first line of the format cannot differ between them.
const char* const magic = "prefix4free-count partial";

[[noreturn]] void refuse(const std::string& message) {
    throw Failure(message, count_config::exit_usage);
}

std::string describe(const Partial& p) {
    return "shard " + std::to_string(p.shard) + " of " + std::to_string(p.shards);
}

}  // namespace

std::string format_partial(const Partial& p) {
    std::string text = std::string(magic) + " " + std::to_string(p.version) + "\n";
    text += "levels " + std::to_string(p.last_level) + "\n";
    text += "split " + std::to_string(p.split_depth) + "\n";
    text += "shard " + std::to_string(p.shard) + " of " + std::to_string(p.shards) + "\n";
    // Levels are written in ascending order without gaps, zero counts included, because the parser
    // expects a line for each level.
    for (int level = 2; level <= p.last_level; ++level)
        text += "count " + std::to_string(level) + " " + std::to_string(p.counts[std::size_t(level)]) + "\n";
    return text + "end\n";
}

Partial parse_partial(const std::string& text, const std::string& name) {
    LineReader in(text, name);
    Partial p;
    // The version is read first, so that a text in another format is refused for its version
    // before any other line is interpreted.
    const std::uint64_t version = in.expect(std::string(magic) + " N")[0];
    if (version != std::uint64_t(count_config::shard_format_version))
        in.fail("format version " + std::to_string(version) + ", this program reads version " +
                std::to_string(count_config::shard_format_version));
    p.version = int(version);
    const std::uint64_t levels = in.expect("levels N")[0];
    // The range is checked while the value is still 64 bits wide: a huge number could otherwise
    // narrow to a plausible int. The last level also bounds the index into counts below.
    if (levels < 2 || levels > std::uint64_t(count_config::max_level))
        in.fail("last level " + std::to_string(levels) + " is not from 2 to " +
                std::to_string(count_config::max_level));
    p.last_level = int(levels);
    const std::uint64_t split = in.expect("split N")[0];
    if (split < std::uint64_t(count_config::min_split_depth) ||
        split > std::uint64_t(count_config::max_split_depth))
        in.fail("split depth " + std::to_string(split) + " is out of range");
    p.split_depth = int(split);
    const std::vector<std::uint64_t> shard = in.expect("shard N of N");
    // Shards are numbered from 0, so "shard 2 of 3" is the last one and "shard 3 of 3" is refused.
    if (shard[1] == 0 || shard[0] >= shard[1]) in.fail("shard " + std::to_string(shard[0]) + " of " +
                                                       std::to_string(shard[1]) + " does not exist");
    p.shard = shard[0];
    p.shards = shard[1];
    for (int level = 2; level <= p.last_level; ++level) {
        const std::vector<std::uint64_t> count = in.expect("count N N");
        // The level in the line must be the one due next, so a repeated, skipped or reordered
        // level is refused instead of landing in the wrong place.
        if (count[0] != std::uint64_t(level))
            in.fail("expected the count of level " + std::to_string(level));
        p.counts[std::size_t(level)] = count[1];
    }
    in.expect_end();
    return p;
}

Partial read_partial(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) refuse(path + ": cannot open: " + system_reason(errno));
    std::string text;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may change errno before the message is built.
            int err = errno;
            ::close(fd);
            refuse(path + ": read error: " + system_reason(err));
        }
        if (n == 0) break;
        text.append(buf, std::size_t(n));
        // Far beyond any partial result: a wrong file, not worth reading on.
        if (text.size() > (std::size_t(1) << 20)) {
            ::close(fd);
            refuse(path + ": too long for a partial result");
        }
    }
    ::close(fd);
    return parse_partial(text, path);
}

LevelCounts merge_partials(const std::vector<Partial>& parts, const std::vector<std::string>& names) {
    if (parts.empty()) refuse("--merge: no partial results given");
    const Partial& first = parts[0];
    std::map<std::uint64_t, std::size_t> seen;  // shard -> index in parts
    LevelCounts total{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Partial& p = parts[i];
        // Every part is compared with the first one, before its counts are added; shards of
        // different counts or splits would sum to a meaningless total.
        if (p.version != first.version || p.last_level != first.last_level ||
            p.split_depth != first.split_depth || p.shards != first.shards)
            refuse(names[i] + ": " + describe(p) + " of a count to level " + std::to_string(p.last_level) +
                   " (split " + std::to_string(p.split_depth) + ") does not match " + names[0] + ": " +
                   describe(first) + " to level " + std::to_string(first.last_level) + " (split " +
                   std::to_string(first.split_depth) + ")");
        // emplace leaves an existing entry alone, so on a duplicate at->second is still the index
        // of the earlier part, which the message names.
        auto [at, fresh] = seen.emplace(p.shard, i);
        if (!fresh) refuse(names[i] + ": " + describe(p) + " is also in " + names[at->second]);
        for (int level = 2; level <= p.last_level; ++level) {
            std::uint64_t& sum = total[std::size_t(level)];
            // The wrapped sum is stored even on overflow, but refuse throws, so the total is never
            // returned.
            if (__builtin_add_overflow(sum, p.counts[std::size_t(level)], &sum))
                refuse(names[i] + ": the counts of level " + std::to_string(level) + " overflow");
        }
    }
    // The parts are distinct by now, so shards minus parts is the number missing. With parts 0 and
    // 2 of 4, this stops at shard 1 and reports 2 of 4 missing.
    for (std::uint64_t s = 0; s < first.shards; ++s)
        if (!seen.count(s))
            refuse("--merge: shard " + std::to_string(s) + " of " + std::to_string(first.shards) +
                   " is missing (" + std::to_string(first.shards - parts.size()) + " of " +
                   std::to_string(first.shards) + " missing in all)");
    return total;
}
