// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The staging block of a level: capacity values of 16 bytes, asked for as
// one block at the start of every level and again after every full batch.

#include <cstddef>

namespace prefix4free::levels {

class StagingBlock {
public:
    // where names the request in the message of a failure ("expand_level").
    StagingBlock(std::size_t capacity, const char* where);
    ~StagingBlock();
    StagingBlock(const StagingBlock&) = delete;
    StagingBlock& operator=(const StagingBlock&) = delete;

    std::size_t capacity() const { return capacity_; }
    // Gives the block back and asks for a new one of the same size.
    void renew(const char* where);
    void release();

private:
    std::size_t bytes() const;
    void obtain(const char* where);

    std::size_t capacity_;
    void* block_ = nullptr;
};

}  // namespace prefix4free::levels
