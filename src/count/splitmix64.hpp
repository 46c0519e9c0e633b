// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// splitmix64: a generator whose every step is one add and its finaliser,
// the same on every machine, so that a seed repeats a draw anywhere and a
// subtree's shard is the same wherever it is counted.

#include <cstdint>

namespace prefix4free::counter {

// splitmix64's finaliser: z mixed so that every bit of it moves every other.
constexpr std::uint64_t splitmix64_mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

// The golden-ratio increment that each step adds to the state.
inline constexpr std::uint64_t splitmix64_increment = 0x9E3779B97F4A7C15;

// splitmix64: each step adds the increment to the state and returns its
// finaliser; a seed repeats the sequence on every machine.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() { return splitmix64_mix(state_ += splitmix64_increment); }

private:
    std::uint64_t state_;
};

}  // namespace prefix4free::counter
