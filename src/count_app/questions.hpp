// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// prefix4free-count's questions of the sequence beside the level counts:
// --is-member, --range, --up-to, --values and --nth. Their values as the
// command line takes them, and their answers as the program prints them.

#include <cstdint>
#include <string>
#include <vector>

#include "count_app/output_format.hpp"
#include "count/questions.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// A value of the sequence as a command line writes it: a decimal (1300), a
// hexadecimal (0x514), a power B^K (2^40, 10^12), a decimal with an
// exponent that comes out whole (1e12, 1.5e9, not 1.5e0), products of them
// with * (3*2^40) and sums of the products with + and - (2^63-1,
// 2^43+3*2^40-1); from 1 to 2^63-1. Anything else, a fraction, or a value
// out of that range (past 64 bits included) is refused with status 2 by a
// message that names option and the text.
std::uint64_t parse_value(const std::string& option, const std::string& text);

// "1300 no 81 81\n17 yes\n" or, in json, a list with an object for each.
std::string membership_text(const std::vector<std::uint64_t>& values, OutputFormat format);
// "count\n", or in json an object with the range and the count.
// The lines "START END COUNT" of count_windows(a, b, counts.size()), or
// their JSON.
std::string windows_text(std::uint64_t a, std::uint64_t b, const std::vector<std::uint64_t>& counts,
                         OutputFormat format);
std::string range_text(std::uint64_t a, std::uint64_t b, std::uint64_t count, OutputFormat format);

// Writes a question's answer to fd, standard output: false when its reader
// has closed the pipe. The answer of a question is asked again in a moment,
// unlike a count's report, so a reader that stops (head) ends it quietly;
// any other failed write is a Failure (exit_file_error).
bool write_answer(int fd, std::string_view text);

// --values: the members in [a, b] written to fd as they are found, one a
// line; in bfile, "n a(n)" with n the member's index in the sequence (a
// range count of those below a gives the first); in json, an object with
// the range and the list. False when the reader closed the pipe, which
// stops the walk.
// With a checkpoint (a path), what was written is saved as it goes, and a
// rerun appending to the same file goes on after the last value saved
// (count_app/values_save.hpp).
struct ValuesCheckpoint {
    std::string path;  // empty: none
    double seconds = 60;
};
bool write_values(int fd, std::uint64_t a, std::uint64_t b, OutputFormat format, const RangeOptions& options,
                  const ValuesCheckpoint& checkpoint = {});
// --nth: "value\n", or in json an object with n and the value.
std::string nth_text(std::uint64_t n, std::uint64_t value, OutputFormat format);

}  // namespace prefix4free::count_app
