// SPDX-License-Identifier: BSD-2-Clause
#include "levels/level_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure.hpp"
#include "common/posix_io.hpp"

namespace prefix4free::levels {

namespace {

constexpr int create_mode = 0666;  // less the umask, as for any new file
// Tries at creating a file of our own while something keeps appearing in its
// place: only another process racing for the name makes more than two.
constexpr int create_attempts = 8;

// Level files are never handed to a child process.
int open_cloexec(const char* name, int flags, mode_t mode = 0) { return open_retrying(name, flags | O_CLOEXEC, mode); }

// Said of a link to a missing file, where the system's reason would be
// "No such file or directory" for a name that is there.
constexpr const char* dangling_link = "a symbolic link that leads nowhere";

LevelOpen opened(int fd) { return LevelOpen{fd, 0, nullptr}; }
LevelOpen failed(int err) { return LevelOpen{-1, err, nullptr}; }

const char* kind_of(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// Why a file of this kind cannot be a level file; fd -1 and no reason for a
// regular file, which can.
LevelOpen refusal_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return LevelOpen{};
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    return LevelOpen{-1, 0, kind_of(st.st_mode)};
}

bool refused(const LevelOpen& o) { return o.error != 0 || o.not_regular != nullptr; }

// Opens a name that was a regular file when looked at. O_NONBLOCK keeps the
// open from waiting should a FIFO have taken its place meanwhile; the
// descriptor is checked again, and blocks as usual from then on.
LevelOpen open_regular(const char* name, int flags) {
    const int fd = open_cloexec(name, flags | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (LevelOpen why = refusal_of(st); refused(why)) {
        ::close(fd);
        return why;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    return opened(fd);
}

// What stands at name, when a new file cannot be made there: a refusal, or
// nothing (fd -1, no reason) when the name may be removed for a new file.
LevelOpen replaceable(const char* name) {
    struct stat st;
    if (::lstat(name, &st) != 0) return errno == ENOENT ? LevelOpen{} : failed(errno);
    if (!S_ISLNK(st.st_mode)) return refusal_of(st);
    struct stat target;
    if (::stat(name, &target) != 0)
        return errno == ENOENT ? LevelOpen{-1, 0, dangling_link} : failed(errno);
    // A link to a directory is replaced like one to a file: neither is written.
    return S_ISDIR(target.st_mode) ? LevelOpen{} : refusal_of(target);
}

}  // namespace

std::string LevelOpen::reason() const {
    return not_regular ? std::string(not_regular) + ", not a regular file" : system_reason(error);
}

LevelOpen open_level_for_writing(const char* name) {
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        const int fd = open_cloexec(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, create_mode);
        if (fd >= 0) return opened(fd);
        if (errno != EEXIST) return failed(errno);
        if (LevelOpen why = replaceable(name); refused(why)) return why;
        if (::unlink(name) != 0 && errno != ENOENT) return failed(errno);
    }
    return failed(EEXIST);
}

LevelOpen open_level_for_reading(const char* name) {
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        struct stat st;
        if (::stat(name, &st) == 0) {
            if (LevelOpen why = refusal_of(st); refused(why)) return why;
            LevelOpen in = open_regular(name, O_RDONLY);
            if (in.fd >= 0 || in.error != ENOENT) return in;
            continue;  // gone since it was looked at
        }
        if (errno != ENOENT) return failed(errno);
        // Missing: made empty here. A link that leads nowhere stays missing.
        const int made = open_cloexec(name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, create_mode);
        if (made >= 0) return opened(made);
        if (errno != EEXIST) return failed(errno);
        struct stat link;
        if (::lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) return LevelOpen{-1, 0, dangling_link};
    }
    return failed(ENOENT);
}

int reopen_level_for_writing(const char* name, int fd, int extra_flags) {
    struct stat was, is;
    if (::fstat(fd, &was) != 0) return -1;
    const LevelOpen again = open_regular(name, O_WRONLY | O_NOFOLLOW | extra_flags);
    if (again.fd < 0) return -1;
    if (::fstat(again.fd, &is) != 0 || is.st_dev != was.st_dev || is.st_ino != was.st_ino) {
        ::close(again.fd);
        return -1;
    }
    return again.fd;
}

}  // namespace prefix4free::levels
