// SPDX-License-Identifier: BSD-2-Clause
#include "levels/records.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace prefix4free::levels {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field of ten digits, or a sign and nine digits: the only fields that a
// wide value continues.
bool field_is_packed_number(const char* field) {
    int start = (field[0] == '+' || field[0] == '-') ? 1 : 0;
    for (int i = start; i < config::record_field; ++i)
        if (!is_digit(field[i])) return false;
    return true;
}

// A value of more than ten digits, continued past the field.
bool parse_wide(const char* begin, const char* end, Int128& value) {
    bool negative = begin[0] == '-';
    const char* p = (begin[0] == '+' || begin[0] == '-') ? begin + 1 : begin;
    Int128 v = 0;
    int digits = 0;
    for (; p != end && is_digit(*p); ++p) {
        if (++digits > config::record_max_digits) return false;
        v = v * 10 + (*p - '0');
    }
    value = negative ? -v : v;
    return true;
}

// The field alone: blanks ignored, an optional sign before all digits.
bool parse_field(const char* begin, const char* end, Int128& value) {
    bool negative = false, sign_seen = false, digit_seen = false;
    Int128 v = 0;
    for (const char* p = begin; p != end; ++p) {
        char c = *p;
        if (c == ' ') continue;
        if (is_digit(c)) {
            digit_seen = true;
            v = v * 10 + (c - '0');
        } else if ((c == '+' || c == '-') && !sign_seen && !digit_seen) {
            sign_seen = true;
            negative = c == '-';
        } else {
            return false;
        }
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

char* format_record(char* out, Int128 value) {
    if (value >= 0 && value < Int128(10000000000LL)) return format_narrow_record(out, std::uint64_t(value));
    char digits[int128_max_chars];
    char* end = format_int128(digits, value);
    int len = int(end - digits);
    for (int i = len; i < config::record_field; ++i) *out++ = ' ';
    std::memcpy(out, digits, std::size_t(len));
    out += len;
    *out++ = '\n';
    return out;
}

bool parse_line(const char* begin, const char* end, Int128& value) {
    std::size_t n = std::size_t(end - begin);
    if (n > std::size_t(config::record_field) && is_digit(begin[config::record_field]) &&
        field_is_packed_number(begin))
        return parse_wide(begin, end, value);
    if (n > std::size_t(config::record_field)) end = begin + config::record_field;
    return parse_field(begin, end, value);
}

namespace {

// The record as the program writes it for values below 10^10: blanks, then
// at least one digit, then the line feed as the eleventh byte. Anything
// else takes the general path. Every record of every level passes here, so
// the first eight characters are checked and converted as one word, the
// first character in the low byte on any byte order: the lowest byte that
// is not a blank is the first, and each lane's lower byte is its higher
// digit.
inline bool parse_plain_record(const char* p, std::uint64_t& value) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
    const unsigned last = unsigned(static_cast<unsigned char>(p[9])) - '0';
    if (last > 9) return false;
    const std::uint64_t w = record_detail::load_first_low<std::uint64_t>(p);
    // The top bit of each byte: set where the character is not a blank.
    const std::uint64_t x = w ^ (0x20 * ones);
    const std::uint64_t other = (((x & ~high) + ~high) | x) & high;
    const std::uint64_t blank = ~other & high;
    // Blanks only before the first other character, the ninth included.
    const std::uint64_t first_other = other & (~other + 1);
    if (other != 0 && ((blank & ~(first_other - 1)) != 0 || p[8] == ' ')) return false;
    const unsigned ninth = p[8] == ' ' ? 0 : unsigned(static_cast<unsigned char>(p[8])) - '0';
    if (ninth > 9) return false;
    // Blanks count as leading zeros; every other byte must be a digit.
    std::uint64_t d = w + (blank >> 3);
    if ((((d + 0x46 * ones) | (d - 0x30 * ones)) & high) != 0) return false;
    d -= 0x30 * ones;
    // Pairs of digits, then fours, then all eight: each step multiplies the
    // higher half of a lane by its weight and adds the lower.
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFULL;
    d = ((d * ((100ULL << 16) + 1)) >> 16) & 0x0000FFFF0000FFFFULL;
    d = (d * ((10000ULL << 32) + 1)) >> 32;
    value = d * 100 + ninth * 10 + last;
    return true;
}

}  // namespace

bool parse_lines(const char* begin, const char* end, std::vector<Int128>& out) {
    const char* p = begin;
    while (p != end) {
        std::uint64_t plain;
        if (end - p >= config::record_bytes && p[config::record_field] == '\n' && parse_plain_record(p, plain)) {
            out.push_back(Int128(plain));
            p += config::record_bytes;
            continue;
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* line_end = nl ? nl : end;
        Int128 v;
        if (!parse_line(p, line_end, v)) return false;
        out.push_back(v);
        p = nl ? nl + 1 : end;
    }
    return true;
}

void format_records(const Int128* values, std::size_t count, std::vector<char>& out) {
    out.resize(count * std::size_t(config::record_bytes));
    char* p = out.data();
    std::size_t i = 0;
    for (; i < count; ++i) {
        const Int128 v = values[i];
        if (v < 0 || v >= Int128(10000000000LL)) break;
        p = format_narrow_record(p, std::uint64_t(v));
    }
    if (i == count) return;
    // Wide or negative values: each record may be longer than eleven bytes.
    std::size_t used = std::size_t(p - out.data());
    out.resize(used + (count - i) * std::size_t(record_max_bytes));
    p = out.data() + used;
    for (; i < count; ++i) p = format_record(p, values[i]);
    out.resize(std::size_t(p - out.data()));
}

std::size_t record_bytes_up_to(Int128 magnitude) {
    int digits = 1;
    for (Int128 v = magnitude < 0 ? -magnitude : magnitude; v >= 10; v /= 10) ++digits;
    // A sign, the digits and the line feed, never less than the padded field.
    return std::max<std::size_t>(config::record_bytes, std::size_t(digits) + 2);
}

}  // namespace prefix4free::levels
