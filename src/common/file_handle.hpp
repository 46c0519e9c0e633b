// SPDX-License-Identifier: BSD-2-Clause
#pragma once

namespace prefix4free {
// An open file descriptor that closes itself.

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; returns 0 or the errno of a failed close.
    int close();

private:
    int fd_ = -1;
};

}  // namespace prefix4free
