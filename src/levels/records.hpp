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
#include <vector>

#include "levels/config.hpp"
#include "common/int128.hpp"

// Writes the record for value at out and returns the end (the byte after the
// line feed). Needs record_max_bytes of room.
inline constexpr int record_max_bytes = int128_max_chars + 1;
char* format_record(char* out, Int128 value);

// The record of a value below 10^10, the form of nearly every record: the
// digits right-justified in the field after blanks, then the line feed.
inline char* format_narrow_record(char* out, std::uint64_t v) {
    int i = config::record_field;
    do {
        out[--i] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (i > 0) out[--i] = ' ';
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
