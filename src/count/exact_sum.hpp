// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The report's running sum without rounding: 1/2 + the sum of count_j / 2^j,
// every digit of it, for the formats and libraries that give it exactly.

#include <cstdint>
#include <string>

#include "common/int128.hpp"
#include "count/level_counts.hpp"

namespace prefix4free::counter {

// The exact running sum to level k, 1/2 + the sum of count_j / 2^j for j
// from 2 to k, held as its numerator over 2^k: each term count_j * 2^(k-j)
// is below 2^k <= 2^63, so 63 of them stay far inside 128 bits.
class ExactSum {
public:
    ExactSum() : numerator_(1), level_(1) {}

    void add_level(int level, std::uint64_t count) {
        numerator_ = (numerator_ << (level - level_)) + count;
        level_ = level;
    }

    // Its decimal form, every digit of it: a fraction over 2^k ends after
    // at most k digits. At least one digit follows the point.
    std::string text() const {
        const UInt128 one = UInt128(1) << level_;
        UInt128 rest = numerator_ & (one - 1);
        char whole[int128_max_chars];
        std::string text(whole, format_int128(whole, Int128(numerator_ >> level_)));
        text += '.';
        do {
            rest *= 10;  // below 10 * 2^63
            text += char('0' + int(rest >> level_));
            rest &= one - 1;
        } while (rest != 0);
        return text;
    }

private:
    UInt128 numerator_;
    int level_;
};

// The exact running sum to level, 1/2 + the sum of counts[j] / 2^j for j
// from 2 to level, every digit of it, as JSON's "exact_sum" gives it.
std::string exact_sum_text(const LevelCounts& counts, int level);

}  // namespace prefix4free::counter
