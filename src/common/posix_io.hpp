// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The system calls both programs make on files, each retried when a signal
// interrupts it (SA_RESTART does not cover every call, and a handler may be
// installed without it).

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace prefix4free {

// Calls call() again for as long as it fails with EINTR; returns its result.
template <class Call>
auto retry_on_eintr(Call call) {
    decltype(call()) rc;
    do rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

// open(2), retried on EINTR: the descriptor, or -1 with errno set.
int open_retrying(const std::string& path, int flags, mode_t mode = 0);

// fsync(2), retried on EINTR: 0, or -1 with errno set.
int fsync_retrying(int fd);

// Writes all of data[0, size) to fd: 0, or the errno of the failed write
// (ENOSPC for a write that wrote nothing).
int write_all(int fd, const char* data, std::size_t size);
// The most write_all hands one write(2): larger writes into the page cache
// ran up to 9 times slower on a KVM guest of Linux 7.3 (1.7 GB of
// --values in 16 MiB writes 1.5-3.5 s, in 1 MiB writes 0.47-0.49 s),
// and a pipe takes no more at once anyway.
inline constexpr std::size_t write_piece_bytes = std::size_t(1) << 20;

// Closes fd once (Linux frees the descriptor even when close is
// interrupted, so a retry could close another thread's file): 0, or the
// errno of a failure other than EINTR.
int close_once(int fd);

// The whole of a regular file no longer than max_bytes, or why not. Any
// other kind (a FIFO, a device, a directory) is not read: it could block
// forever or never end.
struct WholeFile {
    enum Outcome { read, cannot_open, read_error, too_long, not_regular } outcome = read;
    int error = 0;  // errno of cannot_open and read_error
    std::string text;
};
WholeFile read_whole_file(const std::string& path, std::size_t max_bytes);

}  // namespace prefix4free
