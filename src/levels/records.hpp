#pragma once
// The record format of level files: one value per line.
//
// A record is a value right-justified in a 10-character field and a line
// feed. A value too wide for the field is written with all its digits and no
// padding; the reader continues a field of ten digits (or a sign and nine
// digits) with the digits that follow it directly, so such records read back
// as the value written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "levels/config.hpp"
#include "common/int128.hpp"

// Writes the record for value at out and returns the end (the byte after the
// line feed). Needs record_max_bytes of room.
inline constexpr int record_max_bytes = int128_max_chars + 1;
char* format_record(char* out, Int128 value);

// The record of a value below 10^10, the form of nearly every record: the
// digits right-justified in the field after blanks, then the line feed.
// Two digits at a time, and the leading zeros turned into blanks a word at
// a time: this runs once for every value of every level.
inline char* format_narrow_record(char* out, std::uint64_t v) {
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    static_assert(config::record_field == 10);
    char* d = out;
    std::uint64_t hi = v / 100000000, lo = v % 100000000;
    std::memcpy(d, pairs + 2 * hi, 2);
    for (int i = 8; i > 0; i -= 2) {
        std::memcpy(d + i, pairs + 2 * (lo % 100), 2);
        lo /= 100;
    }
    out[config::record_field] = '\n';
    // Leading zeros become blanks; the last digit stays even for 0.
    const int lead = (v < 10) + (v < 100) + (v < 1000) + (v < 10000) + (v < 100000) + (v < 1000000) +
                     (v < 10000000) + (v < 100000000) + (v < 1000000000);
    if (lead <= 8) {
        // Little-endian: the low bytes of the word are the first characters.
        std::uint64_t word;
        std::memcpy(&word, d, 8);
        const std::uint64_t mask = lead == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * lead)) - 1;
        word = (word & ~mask) | (0x2020202020202020ULL & mask);
        std::memcpy(d, &word, 8);
    } else {
        std::memset(d, ' ', 8);
        d[8] = ' ';
    }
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
