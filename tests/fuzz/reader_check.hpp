// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The record reader against a literal reading of the record rules, for the
// fuzz target and for the replay of its corpus in the unit tests.
//
// The literal reader splits the input into lines and applies each rule in
// the most direct way, on strings: it shares nothing with parse_line.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/int128.hpp"
#include "levels/level_files.hpp"
#include "levels/records.hpp"

using namespace prefix4free;
using namespace prefix4free::levels;

namespace reader_check {

struct Reading {
    std::vector<Int128> values;
    bool malformed = false;  // input ended by a malformed line
};

inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline Int128 from_digits(const std::string& digits, bool negative) {
    Int128 v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return negative ? -v : v;
}

// One line (without its line feed); false if malformed.
inline bool literal_line(const std::string& line, Int128& value) {
    // The field: the first ten characters, blanks where the line is shorter.
    std::string field = line.substr(0, 10);
    field.resize(10, ' ');
    const bool signed_field = field[0] == '+' || field[0] == '-';
    bool packed = true;
    for (std::size_t i = signed_field ? 1 : 0; i < 10; ++i) packed = packed && digit(field[i]);
    if (packed && line.size() > 10 && digit(line[10])) {
        // A wide value: the field's digits and every digit right after them.
        std::string digits = signed_field ? field.substr(1) : field;
        for (std::size_t i = 10; i < line.size() && digit(line[i]); ++i) digits += line[i];
        if (digits.size() > 36) return false;
        value = from_digits(digits, field[0] == '-');
        return true;
    }
    std::string digits;
    bool negative = false, sign_seen = false;
    for (char c : field) {
        if (c == ' ') continue;
        if (digit(c)) {
            digits += c;
        } else if ((c == '+' || c == '-') && !sign_seen && digits.empty()) {
            sign_seen = true;
            negative = c == '-';
        } else {
            return false;
        }
    }
    value = from_digits(digits, negative);
    return true;
}

inline Reading literal_read(const std::string& input) {
    Reading r;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t nl = input.find('\n', start);
        if (nl == std::string::npos) nl = input.size();
        Int128 v;
        if (!literal_line(input.substr(start, nl - start), v)) {
            r.malformed = true;
            break;
        }
        r.values.push_back(v);
        start = nl + 1;
    }
    return r;
}

inline std::string decimal(Int128 v) {
    char buf[int128_max_chars];
    return std::string(buf, format_int128(buf, v));
}

inline std::string compare(const std::string& who, const Reading& want, const std::vector<Int128>& got, bool stopped) {
    if (stopped != want.malformed)
        return who + (stopped ? " stopped at a line that is well formed"
                                           : " read on past a malformed line");
    if (got.size() != want.values.size())
        return who + " gave " + std::to_string(got.size()) + " values, not " +
               std::to_string(want.values.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want.values[i])
            return who + ": value " + std::to_string(i) + " is " + decimal(got[i]) + ", not " +
                   decimal(want.values[i]);
    return "";
}

// Empty when parse_lines on the whole input, and LevelReader on it as a file
// read in chunks of chunk_bytes, both give the literal reading; else what
// differs. scratch_path is the file to use.
inline std::string check(const std::string& input, std::size_t chunk_bytes, const std::string& scratch_path) {
    const Reading want = literal_read(input);

    std::vector<Int128> whole;
    const bool whole_ok = parse_lines(input.data(), input.data() + input.size(), whole);
    std::string diff = compare("parse_lines", want, whole, !whole_ok);
    if (!diff.empty()) return diff;

    int fd = ::open(scratch_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + scratch_path;
    for (std::size_t done = 0; done < input.size();) {
        ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n <= 0) {
            ::close(fd);
            return "cannot write " + scratch_path;
        }
        done += std::size_t(n);
    }
    ::close(fd);
    std::vector<Int128> chunked;
    bool stopped = false;
    LevelReader reader(scratch_path, "checking", chunk_bytes);
    const char* begin;
    const char* end;
    while (!stopped && reader.next(begin, end)) stopped = !parse_lines(begin, end, chunked);
    reader.close();
    return compare("LevelReader in chunks of " + std::to_string(chunk_bytes), want, chunked, stopped);
}

}  // namespace reader_check
