// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// prefix4free-count's questions of the sequence beside the level counts:
// --is-member, --range and --up-to. Their values as the command line takes
// them, and their answers as the program prints them.

#include <cstdint>
#include <string>
#include <vector>

#include "count_app/output_format.hpp"
#include "count/questions.hpp"

namespace prefix4free::counter {

// A value of the sequence as a command line writes it: a decimal (1300), a
// hexadecimal (0x514), a power 2^K or MeK (2^40, 1e12), or a sum of them
// with + and - (2^63-1, 2^43+2^42-1); from 1 to 2^63-1. Anything
// else, or a value out of that range, is refused with status 2 by a message
// that names option.
std::uint64_t parse_value(const std::string& option, const std::string& text);

// "1300 no 81 81\n17 yes\n" or, in json, a list with an object for each.
std::string membership_text(const std::vector<std::uint64_t>& values, OutputFormat format);
// "count\n", or in json an object with the range and the count.
// The lines "START END COUNT" of count_windows(a, b, counts.size()), or
// their JSON.
std::string windows_text(std::uint64_t a, std::uint64_t b, const std::vector<std::uint64_t>& counts,
                         OutputFormat format);
std::string range_text(std::uint64_t a, std::uint64_t b, std::uint64_t count, OutputFormat format);

// --values: the members in [a, b] written to fd as they are found, one a
// line; in bfile, "n a(n)" with n the member's index in the sequence (a
// range count of those below a gives the first); in json, an object with
// the range and the list.
void write_values(int fd, std::uint64_t a, std::uint64_t b, OutputFormat format, const RangeOptions& options);
// --nth: "value\n", or in json an object with n and the value.
std::string nth_text(std::uint64_t n, std::uint64_t value, OutputFormat format);

}  // namespace prefix4free::counter
