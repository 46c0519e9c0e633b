// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A walk's values passed on to the caller's memory through a small buffer
// of the walker's own, in whole cache lines by stores that bypass the
// caches. For outputs far larger than the caches: a plain store first
// reads in the line it writes, so that memory carries each value twice;
// these carry it once. The walk writes into the buffer as it would into
// the output (its whole stores past the values included) and hands it on
// between its writes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace prefix4free::counter {

class ValueStream {
public:
    // Whether this target has such stores: elsewhere a walk writes straight
    // into the output.
#if defined(__x86_64__)
    static constexpr bool bypasses_caches = true;
#else
    static constexpr bool bypasses_caches = false;
#endif
    // Values held before they are handed on: 16 KiB, in L1 beside the walk.
    static constexpr std::size_t handed_on_from = 2048;

    // most_written: the most values (whole stores included) that one write
    // of the walk puts past the values before it.
    explicit ValueStream(std::size_t most_written)
        // What a write puts past the mark, the values short of a line a
        // hand-on leaves, and the buffer's alignment to a line.
        : storage_(new std::uint64_t[handed_on_from + most_written + 2 * line_values]),
          stage_(aligned(storage_.get())) {}

    // The buffer to write the values from, which go on to `to`.
    std::uint64_t* begin(std::uint64_t* to) {
        to_ = to;
        return stage_;
    }
    // Between writes: at is where the next write starts. Hands on what the
    // buffer holds once it holds enough.
    std::uint64_t* pass(std::uint64_t* at) { return std::size_t(at - stage_) >= handed_on_from ? hand_on(at) : at; }
    // The values not yet handed on, by plain stores; returns the output's end.
    std::uint64_t* end(std::uint64_t* at) {
        const std::size_t n = std::size_t(at - stage_);
        std::memcpy(to_, stage_, n * sizeof(std::uint64_t));
#if defined(__x86_64__)
        if (streamed_) _mm_sfence();  // the bypassing stores before any other thread's reads
#endif
        streamed_ = false;
        return to_ + n;
    }

private:
    static constexpr std::size_t line_values = 8;  // of 64 bytes

    static std::uint64_t* aligned(std::uint64_t* p) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
        return reinterpret_cast<std::uint64_t*>((at + 63) & ~std::uintptr_t(63));
    }

    // The output's lines that the buffer fills whole, by bypassing stores;
    // the values before the first (where the output's line is shared with
    // values before them) by plain ones, and the few past the last moved to
    // the buffer's start.
    std::uint64_t* hand_on(std::uint64_t* at) {
        const std::size_t n = std::size_t(at - stage_);
        const std::size_t head =
            std::min(n, (line_values - reinterpret_cast<std::uintptr_t>(to_) / sizeof(std::uint64_t) % line_values) %
                            line_values);
        std::memcpy(to_, stage_, head * sizeof(std::uint64_t));
        const std::size_t lines = (n - head) / line_values;
#if defined(__x86_64__)
        // Two 16-byte halves of a line from the buffer, whose alignment is
        // not the output's; the output's is a line's.
        for (std::size_t k = 0; k < lines * line_values; k += 2)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to_ + head + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(stage_ + head + k)));
        streamed_ = lines > 0;
#else
        std::memcpy(to_ + head, stage_ + head, lines * line_values * sizeof(std::uint64_t));
#endif
        const std::size_t done = head + lines * line_values;
        std::memmove(stage_, stage_ + done, (n - done) * sizeof(std::uint64_t));
        to_ += done;
        return stage_ + (n - done);
    }

    std::unique_ptr<std::uint64_t[]> storage_;
    std::uint64_t* stage_;
    std::uint64_t* to_ = nullptr;
    bool streamed_ = false;
};

}  // namespace prefix4free::counter
