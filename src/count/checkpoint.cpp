#include "count/checkpoint.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "count/config.hpp"
#include "count/line_reader.hpp"
#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "common/report.hpp"

namespace {

const char* const magic = "prefix4free-count checkpoint";
const char* const checksum_word = "checksum ";
constexpr std::size_t checksum_digits = 16;

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3;
    }
    return h;
}

std::string hex16(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// A save that cannot be used, and why.
struct Damage {
    std::string reason;
};

// What a sound save says.
struct Save {
    CountJob job;
    std::uint64_t subtrees = 0;
    Finished finished;
};

[[noreturn]] void damaged(const std::string& reason) { throw Damage{reason}; }

// The text before the checksum line, when the checksum is right.
std::string checked_body(const std::string& text) {
    if (text.empty()) damaged("empty");
    if (text.back() != '\n') damaged("cut short");
    const std::size_t last = text.rfind('\n', text.size() - 2);
    const std::size_t start = last == std::string::npos ? 0 : last + 1;
    const std::string line = text.substr(start, text.size() - 1 - start);
    if (line.rfind(checksum_word, 0) != 0) damaged("cut short (no checksum at its end)");
    const std::string digits = line.substr(std::string(checksum_word).size());
    std::string body = text.substr(0, start);
    if (digits != hex16(fnv1a(body))) damaged("checksum does not match its content");
    return body;
}

Save parse_save(const std::string& text, const std::string& name) {
    const std::string body = checked_body(text);
    try {
        LineReader in(body, name);
        Save s;
        const std::uint64_t version = in.expect(std::string(magic) + " N")[0];
        if (version != std::uint64_t(count_config::checkpoint_format_version))
            in.fail("format version " + std::to_string(version) + ", this program reads version " +
                    std::to_string(count_config::checkpoint_format_version));
        const std::uint64_t levels = in.expect("levels N")[0];
        if (levels < 2 || levels > std::uint64_t(count_config::max_level)) in.fail("no such last level");
        s.job.last_level = int(levels);
        const std::uint64_t split = in.expect("split N")[0];
        const std::uint64_t dealt = in.expect("dealt N")[0];
        if (dealt < std::uint64_t(count_config::min_split_depth) || split < dealt || split > dealt + 1 ||
            dealt > std::uint64_t(count_config::max_split_depth))
            in.fail("no such split");
        s.job.split_depth = int(split);
        s.job.dealt_depth = int(dealt);
        const std::vector<std::uint64_t> shard = in.expect("shard N of N");
        if (shard[1] == 0 || shard[0] >= shard[1]) in.fail("no such shard");
        s.job.shard = shard[0];
        s.job.shards = shard[1];
        s.subtrees = in.expect("subtrees N")[0];
        if (s.subtrees > subtree_count(s.job.split_depth)) in.fail("more subtrees than the split has");
        s.finished.done.assign(s.subtrees, 0);
        const std::uint64_t runs = in.expect("runs N")[0];
        std::uint64_t after = 0;  // runs ascend and do not touch
        for (std::uint64_t r = 0; r < runs; ++r) {
            const std::vector<std::uint64_t> run = in.expect("done N N");
            if (run[0] < after || run[1] <= run[0] || run[1] > s.subtrees) in.fail("runs out of order");
            for (std::uint64_t k = run[0]; k < run[1]; ++k) s.finished.done[k] = 1;
            after = run[1] + 1;
        }
        for (int level = 2; level <= s.job.last_level; ++level) {
            const std::vector<std::uint64_t> count = in.expect("count N N");
            if (count[0] != std::uint64_t(level)) in.fail("expected the count of level " + std::to_string(level));
            s.finished.counts[std::size_t(level)] = count[1];
        }
        in.expect_end();
        return s;
    } catch (const Failure& e) {
        // A right checksum over wrong text: written by another program.
        damaged(std::string("not a checkpoint: ") + e.what());
    }
}

// The whole file, or nothing when there is none.
std::optional<std::string> read_file(const std::string& path) {
    FileHandle fd;
    do fd = FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    while (!fd && errno == EINTR);
    // No file there, or no directory: nothing to resume; the first save
    // then says what is wrong with the place.
    if (!fd && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    if (!fd) throw Failure(path + ": cannot read the checkpoint: " + system_reason(errno), count_config::exit_usage);
    std::string text;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw Failure(path + ": cannot read the checkpoint: " + system_reason(errno), count_config::exit_usage);
        if (n == 0) return text;
        text.append(buf, std::size_t(n));
        if (text.size() > count_config::max_checkpoint_bytes)
            throw Failure(path + ": too long for a checkpoint", count_config::exit_usage);
    }
}

void note(const std::string& message) {
    try {
        write_text(STDERR_FILENO, "prefix4free-count: " + message + "\n", "standard error");
    } catch (const Failure&) {
        // A note that cannot be shown is no reason to stop.
    }
}

// What differs between the job a save is of and the job asked for.
std::string differences(const Save& s, const CountJob& job, std::uint64_t subtrees) {
    std::string out;
    auto differ = [&out](const std::string& what, const std::string& saved, const std::string& asked) {
        if (saved == asked) return;
        out += (out.empty() ? "" : "; ") + what + " " + saved + ", not " + asked;
    };
    differ("last level", std::to_string(s.job.last_level), std::to_string(job.last_level));
    differ("split depth", std::to_string(s.job.split_depth), std::to_string(job.split_depth));
    differ("dealt at depth", std::to_string(s.job.dealt_depth), std::to_string(dealt_depth(job)));
    differ("shard", std::to_string(s.job.shard) + "/" + std::to_string(s.job.shards),
           std::to_string(job.shard) + "/" + std::to_string(job.shards));
    if (out.empty()) differ("subtrees", std::to_string(s.subtrees), std::to_string(subtrees));
    return out;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void cannot_save(const std::string& path, const std::string& what, int err) {
    throw Failure(path + ": cannot save the checkpoint: " + what + ": " + system_reason(err), exit_file_error);
}

// Writes text to fresh, the new save of path.
void write_synced(const std::string& path, const std::string& fresh, const std::string& text) {
    FileHandle fd;
    do fd = FileHandle(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    while (!fd && errno == EINTR);
    if (!fd) cannot_save(path, "cannot create " + fresh, errno);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) cannot_save(path, "write error on " + fresh, n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    int rc;
    do rc = ::fsync(fd.get());
    while (rc != 0 && errno == EINTR);
    if (rc != 0) cannot_save(path, "cannot sync " + fresh, errno);
    if (int err = fd.close()) cannot_save(path, "cannot close " + fresh, err);
}

void sync_directory(const std::string& path) {
    const std::string dir = directory_of(path);
    FileHandle fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) cannot_save(path, "cannot open its directory", errno);
    int rc;
    do rc = ::fsync(fd.get());
    while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a directory, and say so with EINVAL.
    if (rc != 0 && errno != EINVAL) cannot_save(path, "cannot sync its directory", errno);
}

}  // namespace

std::string format_checkpoint(const CountJob& job, std::uint64_t subtrees, const Finished& finished) {
    std::string text = std::string(magic) + " " + std::to_string(count_config::checkpoint_format_version) + "\n";
    text += "levels " + std::to_string(job.last_level) + "\n";
    text += "split " + std::to_string(job.split_depth) + "\n";
    text += "dealt " + std::to_string(dealt_depth(job)) + "\n";
    text += "shard " + std::to_string(job.shard) + " of " + std::to_string(job.shards) + "\n";
    text += "subtrees " + std::to_string(subtrees) + "\n";
    std::string runs;
    std::uint64_t count = 0;
    for (std::uint64_t k = 0; k < finished.done.size();) {
        if (!finished.done[k]) {
            ++k;
            continue;
        }
        const std::uint64_t first = k;
        while (k < finished.done.size() && finished.done[k]) ++k;
        runs += "done " + std::to_string(first) + " " + std::to_string(k) + "\n";
        ++count;
    }
    text += "runs " + std::to_string(count) + "\n" + runs;
    for (int level = 2; level <= job.last_level; ++level)
        text += "count " + std::to_string(level) + " " + std::to_string(finished.counts[std::size_t(level)]) + "\n";
    text += "end\n";
    return text + checksum_word + hex16(fnv1a(text)) + "\n";
}

Checkpoint::Checkpoint(std::string path, const CountJob& job)
    : path_(std::move(path)), job_(job) {
    // A count that ends at the dealt depth has no subtrees to walk.
    if (job.last_level > dealt_depth(job)) subtrees_ = shard_subtrees(job).size();
    const std::string prev = path_ + ".prev";
    std::optional<Save> save;
    std::string from = path_;
    std::string passed_over;  // why path was not used
    if (std::optional<std::string> text = read_file(path_)) {
        try {
            save = parse_save(*text, path_);
            path_sound_ = true;
        } catch (const Damage& d) {
            passed_over = d.reason;
        }
    }
    if (!save) {
        std::optional<std::string> text = read_file(prev);
        if (!text && !passed_over.empty())
            throw Failure(path_ + ": damaged checkpoint (" + passed_over + ") and no " + prev +
                              " to resume from; move it away to start over",
                          count_config::exit_usage);
        if (text) {
            try {
                save = parse_save(*text, prev);
                from = prev;
            } catch (const Damage& d) {
                throw Failure(passed_over.empty()
                                  ? prev + ": damaged checkpoint (" + d.reason + ") and no " + path_ +
                                        "; move it away to start over"
                                  : path_ + ": damaged checkpoint (" + passed_over + "), and so is " + prev + " (" +
                                        d.reason + "); move them away to start over",
                              count_config::exit_usage);
            }
        }
    }
    if (!save) return;  // a fresh start
    const std::string mismatch = differences(*save, job, subtrees_);
    if (!mismatch.empty())
        throw Failure(from + ": checkpoint of another count (" + mismatch + ")", count_config::exit_usage);
    if (!passed_over.empty()) note(path_ + ": damaged checkpoint (" + passed_over + "), resuming from " + prev);
    resumed_ = std::move(save->finished);
}

bool Checkpoint::complete() const { return subtrees_ == 0 || resumed_.done_count() == subtrees_; }

void Checkpoint::save(const Finished& finished) {
    const std::string fresh = path_ + ".new";
    write_synced(path_, fresh, format_checkpoint(job_, subtrees_, finished));
    if (path_sound_ && ::rename(path_.c_str(), (path_ + ".prev").c_str()) != 0 && errno != ENOENT)
        cannot_save(path_, "cannot rename it to " + path_ + ".prev", errno);
    if (::rename(fresh.c_str(), path_.c_str()) != 0) cannot_save(path_, "cannot rename " + fresh + " to it", errno);
    sync_directory(path_);
    path_sound_ = true;
}
