// SPDX-License-Identifier: BSD-2-Clause
#include "count/checkpoint.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

namespace prefix4free::counter {

namespace {

const char* const magic = "prefix4free-count checkpoint";
// Thrown for a save that cannot be used, with why.
struct DamagedSave {
    std::string reason;
};

[[noreturn]] void damaged(const std::string& reason) { throw DamagedSave{reason}; }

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
    if (digits != text_checksum(body)) damaged("checksum does not match its content");
    return body;
}

// The digests of version 4 on: places ascending, each one finished, and the
// digests, when all are known, adding up to the digest of the counts.
void read_digests(KeyValueReader& in, SavedCount& s) {
    const std::uint64_t digests = in.expect("digests N")[0];
    std::uint64_t after = 0, sum = 0;
    for (std::uint64_t r = 0; r < digests; ++r) {
        const std::vector<std::uint64_t> t = in.expect("digest N N");
        if (t[0] < after || t[0] >= s.subtrees || !s.finished.done[t[0]]) in.fail("a digest of no finished subtree");
        s.finished.digests[t[0]] = t[1];
        after = t[0] + 1;
        sum += t[1];  // modulo 2^64, as digests add
    }
    const std::uint64_t of_counts = digest_below(s.finished.counts, s.job.split_level, s.job.last_level);
    if (digests == s.finished.done_count() && sum != of_counts)
        in.fail("the subtrees' digests do not add up to the digest of the counts: a count was changed");
}

// The totals and kept counts of version 3 on: places ascending, each one
// finished, and the totals, when all are known, adding up to the counts;
// from version 4 the digests between them.
void read_subtree_records(KeyValueReader& in, SavedCount& s, int version) {
    s.finished.totals.assign(s.subtrees, unknown_total);
    const std::uint64_t totals = in.expect("totals N")[0];
    std::uint64_t after = 0, sum = 0;
    for (std::uint64_t r = 0; r < totals; ++r) {
        const std::vector<std::uint64_t> t = in.expect("total N N");
        if (t[0] < after || t[0] >= s.subtrees || !s.finished.done[t[0]]) in.fail("a total of no finished subtree");
        s.finished.totals[t[0]] = t[1];
        after = t[0] + 1;
        if (__builtin_add_overflow(sum, t[1], &sum)) in.fail("totals overflow");
    }
    const std::uint64_t below = nodes_below(s.finished.counts, s.job.split_level, s.job.last_level);
    if (totals == s.finished.done_count() && sum != below)
        in.fail("the subtrees' totals add up to " + std::to_string(sum) + ", the counts to " + std::to_string(below));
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
    const std::string body = checked_body(text);
    try {
        KeyValueReader in(body, name);
        SavedCount s;
        const int version = in.header(magic, config::checkpoint_format_version, config::oldest_checkpoint_version);
        const std::uint64_t levels = in.expect("levels N")[0];
        if (levels < 2 || levels > std::uint64_t(config::max_level)) in.fail("no such last level");
        s.job.last_level = int(levels);
        const std::uint64_t split = in.expect("split N")[0];
        const std::uint64_t dealt = in.expect("dealt N")[0];
        if (dealt < std::uint64_t(config::min_split_level) || split < dealt || split > dealt + 1 ||
            dealt > std::uint64_t(config::max_split_level))
            in.fail("no such split");
        s.job.split_level = int(split);
        s.job.dealt_level = int(dealt);
        const std::vector<std::uint64_t> shard = in.expect("shard N of N");
        if (shard[1] == 0 || shard[0] >= shard[1]) in.fail("no such shard");
        s.job.shard = shard[0];
        s.job.shards = shard[1];
        s.subtrees = in.expect("subtrees N")[0];
        if (s.subtrees > subtree_count(s.job.split_level)) in.fail("more subtrees than the split has");
        s.finished.done.assign(s.subtrees, 0);
        // Read before the runs, checked after them.
        const int kernels_line = in.line_number() + 1;
        if (version >= 2) s.counted_by = read_counted_by(in);
        const std::uint64_t runs = in.expect("runs N")[0];
        std::uint64_t after = 0;  // runs ascend and do not touch
        for (std::uint64_t r = 0; r < runs; ++r) {
            const std::vector<std::uint64_t> run = in.expect("done N N");
            if (run[0] < after || run[1] <= run[0] || run[1] > s.subtrees) in.fail("runs out of order");
            for (std::uint64_t k = run[0]; k < run[1]; ++k) s.finished.done[k] = 1;
            after = run[1] + 1;
        }
        const std::uint64_t done = s.finished.done_count();
        if (version < 2) s.counted_by.unrecorded = done > 0;
        if (version >= 2 && done > 0 && s.counted_by.empty())
            in.fail_at(kernels_line, "no kernel named for its finished subtrees");
        const int first_count_line = in.line_number() + 1;
        in.counts(s.finished.counts, s.job.last_level);
        // Finished subtrees hold no level down to the dealt level (shard 0
        // counts those apart), and the roots' level only when it is below.
        const ImplausibleCount bad =
            implausible_count(s.finished.counts, s.job.last_level, s.job.dealt_level, s.job.dealt_level + 2);
        if (bad.level) in.fail_at(first_count_line + bad.level - 2, bad.why);
        const ImplausibleCount beyond =
            beyond_subtrees(s.finished.counts, s.job.last_level, s.job.dealt_level, s.job.split_level, done);
        if (beyond.level) in.fail_at(first_count_line + beyond.level - 2, beyond.why);
        if (version >= 3) read_subtree_records(in, s, version);
        in.expect_end();
        return s;
    } catch (const Failure& e) {
        // A right checksum over wrong text: written by another program.
        damaged(std::string("not a checkpoint: ") + e.what());
    }
}

// The whole file, or nothing when there is none; messages name it name.
std::optional<std::string> read_file(const std::string& file_path, const std::string& path) {
    WholeFile file = read_whole_file(file_path, config::max_checkpoint_bytes);
    switch (file.outcome) {
    case WholeFile::cannot_open:
        // No file there, or no directory: nothing to resume; the first save
        // then says what is wrong with the place.
        if (file.error == ENOENT || file.error == ENOTDIR) return std::nullopt;
        [[fallthrough]];
    case WholeFile::read_error: reject_input(path + ": cannot read the checkpoint: " + system_reason(file.error));
    case WholeFile::too_long: reject_input(path + ": too long for a checkpoint");
    case WholeFile::not_regular: reject_input(path + ": cannot read the checkpoint: not a regular file");
    case WholeFile::read: break;
    }
    return std::move(file.text);
}

// A note beside the count, best effort: one that cannot be shown is no
// reason to stop.
void note(const std::string& message) { print_error_line(config::program_name, message); }

// What differs between the job a save is of and the job asked for.
std::string differences(const SavedCount& s, const Plan& plan) {
    std::string out;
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
    if (out.empty()) differ("subtrees", std::to_string(s.subtrees), std::to_string(plan.subtrees().size()));
    return out;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A save that failed after its new file was made takes that file away: a
// part of a save, or a whole one that never became the checkpoint, is of no
// use to a resume and would hold disk space that the next save (of this pass
// or the other) needs.
[[noreturn]] void cannot_save(const std::string& path, const std::string& what, int err,
                              const std::string& made = "") {
    if (!made.empty()) ::unlink(made.c_str());
    throw Failure(path + ": cannot save the checkpoint: " + what + ": " + system_reason(err), exit_file_error);
}

// Writes text to fresh, the new save of path, and returns a descriptor
// holding the lock on the new file (see Checkpoint), taken before the file
// holds a byte, so that it is the checkpoint's only while locked.
FileHandle write_synced(const std::string& path, const std::string& fresh, const std::string& text) {
    // Only ever a file of its own: a link left at fresh (by a crash, or
    // planted) is removed, never written through; one that comes back in
    // between makes the open fail. What could not be removed is named with
    // its own reason, not the open's "File exists".
    if (::unlink(fresh.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        cannot_save(path, "cannot remove the stale " + fresh, errno);
    FileHandle fd(open_retrying(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) cannot_save(path, "cannot create " + fresh, errno);
    // A file this run has just made: no other run can hold it.
    if (retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        cannot_save(path, "cannot lock " + fresh, errno, fresh);
    if (int err = write_all(fd.get(), text.data(), text.size())) cannot_save(path, "write error on " + fresh, err, fresh);
    if (fsync_retrying(fd.get()) != 0) cannot_save(path, "cannot sync " + fresh, errno, fresh);
    // The lock stays with the copy; the close of the one written still says
    // whether the write reached the file.
    FileHandle held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!held) cannot_save(path, "cannot keep " + fresh + " open", errno, fresh);
    if (int err = fd.close()) cannot_save(path, "cannot close " + fresh, err, fresh);
    return held;
}

void sync_directory(const std::string& path, const std::string& file) {
    const std::string dir = directory_of(file);
    FileHandle fd(open_retrying(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) cannot_save(path, "cannot open its directory", errno);
    // Some file systems cannot sync a directory, and say so with EINVAL.
    if (fsync_retrying(fd.get()) != 0 && errno != EINVAL) cannot_save(path, "cannot sync its directory", errno);
}

// The lock of path, held until the descriptor closes. A file beside the
// checkpoint, as the checkpoint itself is replaced by every save; it stays
// after the run, as removing it would let a third run lock a new file while
// a second still holds the old one. Where it cannot be created, no save can
// be made either: the run goes on unlocked, and its first save says why.
// O_NONBLOCK: a FIFO in its place must not hold the run up; anything but a
// regular file is refused, as the level files' and the directory's locks are.
FileHandle lock_checkpoint(const std::string& path, const std::string& file) {
    const std::string lock_path = file + ".lock";
    auto refuse = [&](const std::string& why) {
        reject_input(path + ": cannot lock the checkpoint: " + lock_path + ": " + why);
    };
    FileHandle fd(open_retrying(lock_path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == EACCES || err == EROFS) return fd;
        struct stat st;
        if (err == ELOOP && ::lstat(lock_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            refuse("a symbolic link, not a regular file");
        refuse(system_reason(err));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) refuse(system_reason(errno));
    if (!S_ISREG(st.st_mode)) refuse("not a regular file");
    if (retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) reject_input("another prefix4free-count holds checkpoint " + path);
        reject_input(path + ": cannot lock the checkpoint: " + system_reason(errno));
    }
    return fd;
}

// Refuses a checkpoint name that is there but is no regular file (a FIFO,
// a directory, a device such as /dev/null) before anything is made beside
// it. A symbolic link still there leads nowhere (checkpoint_behind followed
// the others): a name of its own, which the first save replaces.
void refuse_unusable(const std::string& path, const std::string& file) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return;
    reject_input(path + ": cannot read the checkpoint: not a regular file");
}

// The lock on the file itself of a checkpoint name, by a descriptor of its
// own: nothing when there is no such file. Another name of the same file
// (a hard link) that another run holds is refused as the same checkpoint.
// A file already held by this run (file and file.prev as one) is not
// locked twice: a second descriptor of this process would be refused too.
FileHandle lock_file_of(const std::string& path, const std::string& file, const std::vector<FileHandle>& held) {
    FileHandle fd(open_retrying(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;  // none there, or one the read then names with its reason
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileHandle();
    for (const FileHandle& h : held) {
        struct stat other;
        if (::fstat(h.get(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            return FileHandle();
    }
    if (retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK)
            reject_input("another prefix4free-count holds checkpoint " + path + " (its file " + file +
                         ", under another name)");
        reject_input(path + ": cannot lock the checkpoint: " + system_reason(errno));
    }
    return fd;
}

// The checkpoint a name stands for: the name itself, or, when it is a
// symbolic link, the file it leads to (followed link by link), so that a
// second name for one checkpoint locks, reads and saves the same files, and
// a save replaces the checkpoint, not the link to it. A link that leads
// nowhere is a name of its own: the first save replaces it.
std::string checkpoint_behind(const std::string& name) {
    std::string path = name;
    for (int links = 0; links < config::max_checkpoint_links; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || std::size_t(n) >= target.size()) return path;
        target.resize(std::size_t(n));
        if (struct stat there; ::stat(path.c_str(), &there) != 0) return path;
        const std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return path;
}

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
    if (finished.done_count() > 0) by.add(kernel_name(plan.job().kernel));
    return format_checkpoint(plan, finished, by);
}

std::string format_checkpoint(const Plan& plan, const FinishedSubtrees& finished, const CountedBy& by) {
    CountJob job = plan.job();
    job.dealt_level = plan.dealt_level();
    return format_checkpoint(SavedCount{job, plan.subtrees().size(), finished, by});
}

std::string format_checkpoint(const SavedCount& save) {
    const CountJob& job = save.job;
    const FinishedSubtrees& finished = save.finished;
    // The runs of finished subtrees, first and end of each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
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
    : path_(std::move(path)), file_(checkpoint_behind(path_)), plan_(plan), subtrees_(plan.subtrees().size()) {
    refuse_unusable(path_, file_);
    lock_ = lock_checkpoint(path_, file_);
    const std::string prev = file_ + ".prev";
    for (const std::string& f : {file_, prev})
        if (FileHandle fd = lock_file_of(path_, f, started_); fd) started_.push_back(std::move(fd));
    std::optional<SavedCount> save;
    std::string from = path_;
    std::string passed_over;  // why path was not used
    if (std::optional<std::string> text = read_file(file_, path_)) {
        try {
            save = parse_save(*text, path_);
            path_sound_ = true;
        } catch (const DamagedSave& d) {
            passed_over = d.reason;
        }
    }
    if (!save) {
        std::optional<std::string> text = read_file(prev, prev);
        if (!text && !passed_over.empty())
            reject_input(path_ + ": damaged checkpoint (" + passed_over + ") and no " + prev +
                         " to resume from; move it away to start over");
        if (text) {
            try {
                save = parse_save(*text, prev);
                from = prev;
            } catch (const DamagedSave& d) {
                reject_input(passed_over.empty()
                                 ? prev + ": damaged checkpoint (" + d.reason + ") and no " + path_ +
                                       "; move it away to start over"
                                 : path_ + ": damaged checkpoint (" + passed_over + "), and so is " + prev + " (" +
                                       d.reason + "); move them away to start over");
            }
        }
    }
    if (!save) return;  // a fresh start
    const std::string mismatch = differences(*save, plan_);
    if (!mismatch.empty())
        reject_input(from + ": checkpoint of another count (" + mismatch + ")");
    if (!passed_over.empty()) note(path_ + ": damaged checkpoint (" + passed_over + "), resuming from " + prev);
    resumed_ = std::move(save->finished);
    resumed_by_ = std::move(save->counted_by);
}

CountedBy Checkpoint::counted_by(const FinishedSubtrees& finished) const {
    CountedBy by = resumed_by_;
    if (subtrees_ == 0 || finished.done_count() > resumed_.done_count()) by.add(kernel_name(plan_.job().kernel));
    return by;
}

bool Checkpoint::complete() const { return subtrees_ == 0 || resumed_.done_count() == subtrees_; }

void Checkpoint::save(const FinishedSubtrees& finished) {
    const std::string fresh = file_ + ".new";
    FileHandle made = write_synced(path_, fresh, format_checkpoint(plan_, finished, counted_by(finished)));
    if (path_sound_ && ::rename(file_.c_str(), (file_ + ".prev").c_str()) != 0 && errno != ENOENT)
        cannot_save(path_, "cannot rename it to " + file_ + ".prev", errno, fresh);
    if (::rename(fresh.c_str(), file_.c_str()) != 0) cannot_save(path_, "cannot rename " + fresh + " to it", errno, fresh);
    // The file that was the checkpoint is now its .prev: both stay locked.
    // The .prev before them is gone, unless another name still links it:
    // a file of this checkpoint under that name, still held.
    if (struct stat st; previous_ && ::fstat(previous_.get(), &st) == 0 && st.st_nlink > 0)
        started_.push_back(std::move(previous_));
    previous_ = std::move(current_);
    current_ = std::move(made);
    sync_directory(path_, file_);
    path_sound_ = true;
}

}  // namespace prefix4free::counter
