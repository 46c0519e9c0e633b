// SPDX-License-Identifier: BSD-2-Clause
#include "common/file_handle.hpp"

#include "common/posix_io.hpp"

namespace prefix4free {

// Ownership passes on through release(), which leaves -1 behind, so one handle closes a descriptor
// and a repeated close() returns 0.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() { close(); }

int FileHandle::close() {
    if (fd_ < 0) return 0;
    return close_once(release());
}

}  // namespace prefix4free
