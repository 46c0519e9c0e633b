// SPDX-License-Identifier: BSD-2-Clause
#include "common/report.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/failure.hpp"
#include "common/posix_io.hpp"

namespace prefix4free {

// Works out a level's running sum and lays out its report as fixed-width text. format_report fills
// a stack buffer through helpers that each take the write position and return the new end. They
// add no terminator and check no room, so the buffer must hold the longest report. write_text then
// sends the finished string and turns a failed write into an exception.
double add_level_to_sum(double sum, Int128 iteration, Int128 number) {
    float p = 1.0f;
    for (Int128 i = 0; i < iteration; ++i) p *= 2.0f;  // exact: a power of two
    float f = static_cast<float>(number);               // rounds to nearest, ties to even
    // Dividing two floats rounds the quotient to single precision before it is widened: number 3
    // at iteration 2 gives 3 / 4 = 0.75.
    float q = f / p;
    return sum + static_cast<double>(q);
}

namespace {

constexpr int value_field_chars = 40;
constexpr int sum_number_chars = 20;
constexpr int sum_significant_digits = 17;

// The 17 significant digits of v and its decimal exponent: v rounds to
// d.ddd... x 10^exponent. The rounding is from the exact binary value.
int round_to_significant(double v, char (&digits)[sum_significant_digits], int& exponent) {
    char text[64];
    // The precision counts digits after the point, hence one less than the 17 kept: 0.75 becomes
    // 7.5000000000000000e-01, exponent -1.
    auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific,
                             sum_significant_digits - 1);
    *res.ptr = '\0';
    const char* p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    int n = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    // atoi takes the exponent's sign too, and needs the terminator added above, which to_chars
    // does not write.
    exponent = std::atoi(p + 1);
    return negative ? -1 : 1;
}

// Right-justifies text[0, len) in a field of width characters.
char* append_justified(char* out, const char* text, int len, int width) {
    // A text longer than width gets no blanks and is not cut, so the line grows instead of losing
    // digits.
    for (int i = len; i < width; ++i) *out++ = ' ';
    std::memcpy(out, text, std::size_t(len));
    return out + len;
}

char* append_label_line(char* out, const char* label, Int128 value) {
    *out++ = ' ';
    std::memcpy(out, label, 9);
    out += 9;
    *out++ = ' ';
    char digits[int128_max_chars];
    int len = int(format_int128(digits, value) - digits);
    out = append_justified(out, digits, len, value_field_chars);
    *out++ = '\n';
    return out;
}

}  // namespace

char* format_sum_field(char* out, double sum) {
    // An infinity minus itself is NaN, which differs from 0, so the second test catches both
    // infinities.
    if (!(sum == sum) || sum - sum != 0) {  // not finite: cannot arise, kept printable
        const char* text = sum == sum ? (sum > 0 ? "Infinity" : "-Infinity") : "NaN";
        out = append_justified(out, text, int(std::strlen(text)), sum_number_chars);
    } else {
        char digits[sum_significant_digits];
        int exponent;
        int sign = round_to_significant(sum, digits, exponent);
        // The longest text has exponent -324: a sign, "0.", 323 zeros and 17 digits, 343
        // characters in all.
        char text[sum_significant_digits + 340];
        char* t = text;
        if (sign < 0) *t++ = '-';
        if (exponent < 0) {
            *t++ = '0';
            *t++ = '.';
            // Exponent -1 adds no zero here, so 0.75 starts 0.75; exponent -3 adds two.
            for (int i = 1; i < -exponent; ++i) *t++ = '0';
            for (char d : digits) *t++ = d;
        } else {
            for (int i = 0; i <= exponent; ++i) *t++ = i < sum_significant_digits ? digits[i] : '0';
            if (exponent + 1 < sum_significant_digits) {
                *t++ = '.';
                for (int i = exponent + 1; i < sum_significant_digits; ++i) *t++ = digits[i];
            }
        }
        out = append_justified(out, text, int(t - text), sum_number_chars);
    }
    for (int i = sum_number_chars; i < sum_field_chars; ++i) *out++ = ' ';
    return out;
}

std::string format_report(Int128 iteration, Int128 number, double sum) {
    // At most 466 characters are used: two label lines of 52, 11 before the sum, 348 for its field
    // and 3 after it.
    char buf[512];
    char* p = append_label_line(buf, "ITERATION", iteration);
    p = append_label_line(p, "NUMBER   ", number);
    *p++ = ' ';
    std::memcpy(p, "SUM      ", 9);
    p += 9;
    *p++ = ' ';
    p = format_sum_field(p, sum);
    *p++ = '\n';
    *p++ = ' ';
    *p++ = '\n';
    return std::string(buf, p);
}

void write_text(int fd, const std::string& text, const char* name, const std::string& while_doing) {
    if (int err = write_all(fd, text.data(), text.size()))
        throw Failure(std::string(name) + ": write error" + (while_doing.empty() ? "" : " while " + while_doing) +
                          ": " + system_reason(err),
                      exit_file_error);
}

}  // namespace prefix4free
