// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The record format of level files: one value per line.
//
// A record is a value right-justified in a 10-character field and a line
// feed. A value too wide for the field is written with all its digits and no
// padding; the reader continues a field of ten digits (or a sign and nine
// digits) with the digits that follow it directly, so such records read back
// as the value written.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "levels/config.hpp"
#include "common/int128.hpp"

namespace prefix4free::levels {

// Writes the record for value at out and returns the end (the byte after the
// line feed). Needs record_max_bytes of room.
inline constexpr int record_max_bytes = int128_max_chars + 1;
char* format_record(char* out, Int128 value);

namespace record_detail {

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The fast paths hold characters in words with the first character in the
// low byte, whatever the processor's byte order; text has one order only.
// These move such words to and from memory: a plain copy where the
// processor is little-endian, so the fast paths cost nothing more there,
// and a copy with the bytes reversed where it is big-endian (on s390x a
// byte-reversing load or store, or one reversal in a register).
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "records are built in words of either byte order, not a mixed one");

template <class Word>
inline Word reversed_bytes(Word w) {
    static_assert(sizeof(Word) == 2 || sizeof(Word) == 8);
    if constexpr (sizeof(Word) == 2)
        return __builtin_bswap16(w);
    else
        return __builtin_bswap64(w);
}

template <class Word>
inline Word load_first_low(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = reversed_bytes(w);
    return w;
}

template <class Word>
inline void store_first_low(char* p, Word w) {
    if constexpr (std::endian::native == std::endian::big) w = reversed_bytes(w);
    std::memcpy(p, &w, sizeof w);
}

// The two characters of n < 100 as a word: the first character in the low
// byte.
inline std::uint64_t digit_pair(std::uint64_t n) { return load_first_low<std::uint16_t>(digit_pairs + 2 * n); }

}  // namespace record_detail

// The record of a value below 10^10, the form of nearly every record: the
// digits right-justified in the field after blanks, then the line feed.
// This runs once for every value of every level, so the first eight
// characters are built in a register (the first in the low byte), two
// digits at a time, their leading zeros turned into blanks with a mask, and
// stored at once.
inline char* format_narrow_record(char* out, std::uint64_t v) {
    using record_detail::digit_pair;
    static_assert(config::record_field == 10);
    const std::uint64_t hi = v / 100000000, lo = v % 100000000;
    std::uint64_t word = digit_pair(hi) | digit_pair(lo / 1000000) << 16 | digit_pair(lo / 10000 % 100) << 32 |
                         digit_pair(lo / 100 % 100) << 48;
    std::uint64_t tail = digit_pair(lo % 100);
    const int lead = (v < 10) + (v < 100) + (v < 1000) + (v < 10000) + (v < 100000) + (v < 1000000) +
                     (v < 10000000) + (v < 100000000) + (v < 1000000000);
    constexpr std::uint64_t blanks = 0x2020202020202020ULL;
    if (lead < 8) {
        const std::uint64_t mask = (std::uint64_t(1) << (8 * lead)) - 1;
        word = (word & ~mask) | (blanks & mask);
    } else {
        word = blanks;
        if (lead == 9) tail = (tail & 0xff00) | ' ';
    }
    record_detail::store_first_low(out, word);
    record_detail::store_first_low(out + 8, std::uint16_t(tail));
    out[config::record_field] = '\n';
    return out + config::record_bytes;
}

// Most bytes the record of any value of magnitude at most `magnitude` takes.
std::size_t record_bytes_up_to(Int128 magnitude);

// Reads the value of one line, given without its line feed; the line may be
// cut after record_significant_bytes bytes without changing the result.
// Returns false when the line is malformed, which ends the input of a level.
bool parse_line(const char* begin, const char* end, Int128& value);

// Appends the records of values[0, count) to out (replacing its contents).
void format_records(const Int128* values, std::size_t count, std::vector<char>& out);

// Parses the lines of [begin, end) into values, appending them to out. The
// range holds whole lines; the last one may lack its line feed. Stops at the
// first malformed line and returns false, else returns true.
bool parse_lines(const char* begin, const char* end, std::vector<Int128>& out);

}  // namespace prefix4free::levels
