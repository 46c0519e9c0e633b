// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The report of a level as both programs print it: the running sum, the
// four lines and their writing out.

#include <string>

#include "common/int128.hpp"

namespace prefix4free {

// The running sum after a level: count / 2^iteration worked out in single
// precision (power, count and quotient each rounded to binary32), then added
// in double precision.
double add_level_to_sum(double sum, Int128 iteration, Int128 number);

// The sum's 25-character report field: the value rounded to 17 significant
// digits in fixed-point form, right-justified in 20 characters, then 5 blanks.
inline constexpr int sum_field_chars = 25;
char* format_sum_field(char* out, double sum);

// The four report lines of one level.
std::string format_report(Int128 iteration, Int128 number, double sum);

// Writes all of text to file descriptor fd; a failed write throws a Failure
// naming the stream as name and, when given, what was being done.
void write_text(int fd, const std::string& text, const char* name, const std::string& while_doing = "");

}  // namespace prefix4free
