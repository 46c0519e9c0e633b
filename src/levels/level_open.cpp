// SPDX-License-Identifier: BSD-2-Clause
#include "levels/level_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix_io.hpp"

namespace prefix4free::levels {

namespace {

constexpr int create_mode = 0666;  // less the umask, as for any new file
// Tries at creating a file of our own while something keeps appearing in its
// place: only another process racing for the name makes more than two.
constexpr int create_attempts = 8;

// Level files are never handed to a child process.
int open_cloexec(const char* name, int flags, mode_t mode = 0) { return open_retrying(name, flags | O_CLOEXEC, mode); }

int fail_with(int err) {
    errno = err;
    return -1;
}

bool is_device_or_fifo(const struct stat& st) { return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode); }

// What stands at name when a new file cannot be made there.
enum class Found { gone, own_file, link_to_replace, link_to_write_through, error };

Found look_at(const char* name, int& err) {
    struct stat st;
    if (::lstat(name, &st) != 0) {
        err = errno;
        return errno == ENOENT ? Found::gone : Found::error;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (::stat(name, &target) != 0) {
            err = errno;
            return Found::error;
        }
        return is_device_or_fifo(target) ? Found::link_to_write_through : Found::link_to_replace;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return Found::link_to_replace;
    if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
        return Found::error;
    }
    return Found::own_file;
}

// A file found with a single name: emptied in place, unless it turns out to
// have gained a second name since it was looked at.
int open_own_file(const char* name, bool& raced) {
    const int fd = open_cloexec(name, O_WRONLY | O_NOFOLLOW);
    if (fd < 0) {
        raced = errno == ENOENT || errno == ELOOP;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
        ::close(fd);
        raced = true;
        return -1;
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return fail_with(err);
    }
    return fd;
}

}  // namespace

int open_level_for_writing(const char* name) {
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        const int fd = open_cloexec(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, create_mode);
        if (fd >= 0 || errno != EEXIST) return fd;
        int err = 0;
        switch (look_at(name, err)) {
        case Found::gone:
            continue;
        case Found::error:
            return fail_with(err);
        case Found::link_to_write_through:
            return open_cloexec(name, O_WRONLY);
        case Found::link_to_replace:
            if (::unlink(name) != 0 && errno != ENOENT) return -1;
            continue;
        case Found::own_file: {
            bool raced = false;
            const int own = open_own_file(name, raced);
            if (own >= 0 || !raced) return own;
            continue;
        }
        }
    }
    return fail_with(EEXIST);
}

int open_level_for_reading(const char* name) {
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        const int fd = open_cloexec(name, O_RDONLY);
        if (fd >= 0 || errno != ENOENT) return fd;
        // Missing: made empty here. A link that leads nowhere stays missing.
        const int made = open_cloexec(name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, create_mode);
        if (made >= 0 || errno != EEXIST) return made;
        struct stat st;
        if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) return fail_with(ENOENT);
    }
    return fail_with(ENOENT);
}

int reopen_level_for_writing(const char* name, int fd, int extra_flags) {
    struct stat was, is;
    if (::fstat(fd, &was) != 0) return -1;
    const int again = open_cloexec(name, O_WRONLY | O_NOFOLLOW | extra_flags);
    if (again < 0) return -1;
    if (::fstat(again, &is) != 0 || is.st_dev != was.st_dev || is.st_ino != was.st_ino) {
        ::close(again);
        return -1;
    }
    return again;
}

}  // namespace prefix4free::levels
