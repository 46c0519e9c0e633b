// SPDX-License-Identifier: BSD-2-Clause
#include "common/posix_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_handle.hpp"

namespace prefix4free {

int open_retrying(const std::string& path, int flags, mode_t mode) {
    return retry_on_eintr([&] { return ::open(path.c_str(), flags, mode); });
}

int fsync_retrying(int fd) {
    return retry_on_eintr([fd] { return ::fsync(fd); });
}

int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t piece = size < write_piece_bytes ? size : write_piece_bytes;
        const ssize_t n = retry_on_eintr([&] { return ::write(fd, data, piece); });
        if (n < 0) return errno;
        // A write of nothing sets no errno and would make no progress, so without this the loop
        // could spin forever.
        if (n == 0) return ENOSPC;
        // A write may take less than the piece it was given; the next round goes on from the first
        // byte not yet written.
        data += n;
        size -= std::size_t(n);
    }
    return 0;
}

int close_once(int fd) {
    // The || binds tighter than the ?:, so both a clean close and EINTR give 0.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

WholeFile read_whole_file(const std::string& path, std::size_t max_bytes) {
    WholeFile file;
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    const FileHandle fd(open_retrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        file.outcome = WholeFile::cannot_open;
        file.error = errno;
        return file;
    }
    struct stat st;
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        file.outcome = WholeFile::read_error;
        file.error = errno;
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.outcome = WholeFile::not_regular;
        return file;
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (n < 0) {
            file.outcome = WholeFile::read_error;
            file.error = errno;
            return file;
        }
        // End of file: outcome still has its default, read, and an empty file gives an empty text.
        if (n == 0) return file;
        file.text.append(buf, std::size_t(n));
        // Far beyond what the caller reads: a wrong file, not worth reading on.
        if (file.text.size() > max_bytes) {
            // The check follows the append, so text can hold up to 65536 bytes more than max_bytes
            // here; a file of exactly max_bytes passes.
            file.outcome = WholeFile::too_long;
            return file;
        }
    }
}

}  // namespace prefix4free
