// SPDX-License-Identifier: BSD-2-Clause
#include "levels/staging.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/failure.hpp"
#include "levels/config.hpp"

namespace prefix4free::levels {

// The block is asked for whole, as writable private memory that counts
// against the system's commit limit, so that a machine that could not hold
// a full batch says so at once. It is never touched: the children stream
// from the workers to "array.txt" through small buffers that live for the
// whole run, so the block costs neither resident memory nor page faults nor
// the TLB shootdowns of giving touched pages back.
StagingBlock::StagingBlock(std::size_t capacity, const char* where) : capacity_(capacity) { obtain(where); }

StagingBlock::~StagingBlock() { release(); }

std::size_t StagingBlock::bytes() const { return capacity_ * config::temp_value_bytes; }

void StagingBlock::renew(const char* where) {
    release();
    obtain(where);
}

void StagingBlock::release() {
    if (block_) ::munmap(block_, bytes());
    block_ = nullptr;
}

void StagingBlock::obtain(const char* where) {
    void* p = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        char count[32];
        std::snprintf(count, sizeof count, "%zu", bytes());
        throw Failure(std::string(where) + ": Error allocating " + count + " bytes: " + system_reason(err),
                      exit_out_of_memory);
    }
    block_ = p;
}

}  // namespace prefix4free::levels
