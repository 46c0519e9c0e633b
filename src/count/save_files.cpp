// SPDX-License-Identifier: BSD-2-Clause
#include "count/save_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/failure.hpp"
#include "common/posix_io.hpp"
#include "common/report.hpp"
#include "count/config.hpp"
#include "count/key_value_text.hpp"
#include "count/rejected_input.hpp"

namespace prefix4free::counter {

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

namespace {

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

}  // namespace

SaveFiles::SaveFiles(std::string path, const Parse& parse) : path_(std::move(path)), file_(checkpoint_behind(path_)) {
    refuse_unusable(path_, file_);
    lock_ = lock_checkpoint(path_, file_);
    const std::string prev = file_ + ".prev";
    for (const std::string& f : {file_, prev})
        if (FileHandle fd = lock_file_of(path_, f, started_); fd) started_.push_back(std::move(fd));
    if (std::optional<std::string> text = read_file(file_, path_)) {
        try {
            parse(*text, path_);
            path_sound_ = true;
            read_from_ = path_;
            return;
        } catch (const DamagedSave& d) {
            passed_over_ = d.reason;
        }
    }
    std::optional<std::string> text = read_file(prev, prev);
    if (!text && !passed_over_.empty())
        reject_input(path_ + ": damaged checkpoint (" + passed_over_ + ") and no " + prev +
                     " to resume from; move it away to start over");
    if (!text) return;  // a fresh start
    try {
        parse(*text, prev);
        read_from_ = prev;
    } catch (const DamagedSave& d) {
        reject_input(passed_over_.empty()
                         ? prev + ": damaged checkpoint (" + d.reason + ") and no " + path_ +
                               "; move it away to start over"
                         : path_ + ": damaged checkpoint (" + passed_over_ + "), and so is " + prev + " (" +
                               d.reason + "); move them away to start over");
    }
}

void SaveFiles::note_passed_over() const {
    // Best effort: a note that cannot be shown is no reason to stop.
    if (!passed_over_.empty())
        print_error_line(config::program_name,
                         path_ + ": damaged checkpoint (" + passed_over_ + "), resuming from " + read_from_);
}

void SaveFiles::save(const std::string& text) {
    const std::string fresh = file_ + ".new";
    FileHandle made = write_synced(path_, fresh, text);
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
