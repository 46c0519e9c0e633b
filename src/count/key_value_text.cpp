// SPDX-License-Identifier: BSD-2-Clause
#include "count/key_value_text.hpp"

#include <string_view>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "common/decimal.hpp"
#include "count/rejected_input.hpp"

namespace prefix4free::counter {

namespace {

// Splits a line at single blanks; an empty word means stray blanks.
std::vector<std::string> words_of(const std::string& line) {
    // At the last word blank is npos, and substr cuts the huge length npos - start at the line's
    // end. "a  b" gives "a", "" and "b", and an empty line gives one empty word, so the result
    // always has a front().
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        std::size_t blank = line.find(' ', start);
        words.push_back(line.substr(start, blank - start));
        if (blank == std::string::npos) return words;
        start = blank + 1;
    }
}

// No 64-bit number needs more digits, even with a leading zero or two.
constexpr std::size_t max_number_chars = 20;

// subtrees x 64 x 2^doublings, or the largest count when that does not fit.
std::uint64_t most_below(std::uint64_t subtrees, int doublings) {
    // The product saturates rather than wraps, so a bound too large for 64 bits accepts every
    // count. 3 subtrees and 2 doublings give 192 << 2 = 768.
    constexpr std::uint64_t most = ~std::uint64_t(0);
    if (subtrees > most / 64) return most;
    const std::uint64_t roots = subtrees * 64;
    // Levels at or above the split have no doublings and keep the bound of 64 per subtree.
    const int shift = std::max(doublings, 0);
    if (roots != 0 && shift >= std::countl_zero(roots)) return most;
    return roots << shift;
}

}  // namespace

// Each byte is XORed in before the multiplication, which wraps modulo 2^64, so the result depends
// on the bytes' order as well as their values. The bytes are read as unsigned: a negative char
// would set the high bits of h too.
std::string text_checksum(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3;
    }
    char hex[32];
    // Padded with zeros to 16 digits, so that the reader can compare the whole rest of its line
    // with this string.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The body has to end in a newline, which the checksum covers, for the checksum to stand on a line
// of its own.
std::string checksum_line(const std::string& body) { return checksum_word + text_checksum(body) + "\n"; }

// Finds the first level, from 2 up, whose count breaks an upper bound; an empty result means none
// does. The order of the tests matters: the bound of 2^(k - 1), 8 at level 4, has to hold for the
// parent level before its count is doubled. The shift needs last_level to be at most 64.
ImplausibleCount implausible_count(const LevelCounts& counts, int last_level, int zero_through, int first_twice) {
    for (int k = 2; k <= last_level; ++k) {
        const std::uint64_t c = counts[std::size_t(k)];
        const std::string head = "count " + std::to_string(k) + " " + std::to_string(c) + " cannot be true: ";
        if (k <= zero_through && c != 0) return {k, head + "level " + std::to_string(k) + " is not counted here"};
        if (c > std::uint64_t(1) << (k - 1)) return {k, head + "above 2^" + std::to_string(k - 1)};
        // The parent level passed the bound above, so twice it does not wrap.
        if (k >= first_twice && k >= 3 && c > 2 * counts[std::size_t(k - 1)])
            return {k, head + "above twice the count of level " + std::to_string(k - 1)};
    }
    return {};
}

// Bounds the levels past counted_below by the finished subtrees alone: 2 subtrees hold at most 128
// << 3 = 1024 values 3 levels below the split. With no subtree finished the bound is 0, so any
// count but zero is reported.
ImplausibleCount beyond_subtrees(const LevelCounts& counts, int last_level, int counted_below, int split_level,
                                 std::uint64_t subtrees) {
    for (int k = counted_below + 1; k <= last_level; ++k) {
        const std::uint64_t c = counts[std::size_t(k)];
        if (c > most_below(subtrees, k - split_level))
            return {k, "count " + std::to_string(k) + " " + std::to_string(c) + " cannot be true: " +
                           (subtrees == 0 ? std::string("no subtree is finished")
                                          : "above what " + std::to_string(subtrees) + " finished subtree" +
                                                (subtrees > 1 ? "s" : "") + " can hold")};
    }
    return {};
}

ImplausibleCount below_lower_bound(const LevelCounts& counts, int from, int to) {
    // Level 1 is the single root and is not read from counts; level 5 needs it as the level four
    // above.
    auto count = [&counts](int level) { return level == 1 ? std::uint64_t(1) : counts[std::size_t(level)]; };
    for (int k = std::max(from, 5); k <= to; ++k) {
        const std::uint64_t parents = count(k - 1), eights = count(k - 4);
        // The first test keeps the unsigned difference from wrapping; without it, more eights than
        // parents would demand a huge count. With 10 parents and 3 eights, level k needs at least
        // 7.
        if (parents > eights && count(k) < parents - eights)
            return {k, "count " + std::to_string(k) + " " + std::to_string(count(k)) +
                           " cannot be true: below the count of level " + std::to_string(k - 1) + " less that of level " +
                           std::to_string(k - 4) + " (" + std::to_string(parents) + " - " + std::to_string(eights) +
                           "), the least that keeps a child of every value of level " + std::to_string(k - 1) +
                           " that 8 does not divide"};
    }
    return {};
}

// Each word of form that is exactly N takes the next of numbers, so "count N N" with {2, 3} writes
// "count 2 3". Nothing checks the list's length: it must hold at least as many numbers as form has
// N's.
void KeyValueWriter::line(const std::string& form, std::initializer_list<std::uint64_t> numbers) {
    const std::uint64_t* number = numbers.begin();
    const std::vector<std::string> words = words_of(form);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text_ += ' ';
        text_ += words[i] == "N" ? std::to_string(*number++) : words[i];
    }
    text_ += '\n';
}

// Ascending from level 2 with none left out, zeros included, as KeyValueReader::counts expects for
// the same last_level.
void KeyValueWriter::counts(const LevelCounts& counts, int last_level) {
    for (int level = 2; level <= last_level; ++level)
        line("count N N", {std::uint64_t(level), counts[std::size_t(level)]});
}

// An empty list writes the key alone, which the reader takes back as no words. A word that is
// empty or holds a blank would not survive the reader's split.
void KeyValueWriter::words(const std::string& key, const std::vector<std::string>& words) {
    text_ += key;
    for (const std::string& w : words) text_ += " " + w;
    text_ += '\n';
}

bool KeyValueReader::next_line(std::string& line) {
    if (!std::getline(in_, line)) return false;
    // Counted only after a successful read, so that at the end of the text the missing line is
    // line_number_ + 1.
    ++line_number_;
    return true;
}

// Returns one number per N of form, in order. Callers index the result without looking at its
// size, so a mismatch has to end in fail and never in a short vector.
std::vector<std::uint64_t> KeyValueReader::expect(const std::string& form) {
    std::string line;
    // The missing line is the one after the last.
    if (!next_line(line)) fail_at(line_number_ + 1, "ends early, expected '" + form + "'");
    const std::vector<std::string> words = words_of(line);
    const std::vector<std::string> wanted = words_of(form);
    std::vector<std::uint64_t> numbers;
    bool ok = words.size() == wanted.size();
    for (std::size_t i = 0; ok && i < words.size(); ++i) {
        std::uint64_t v = 0;
        // The length is tested before the number is parsed, and ok ends the loop at the first word
        // that differs.
        ok = wanted[i] == "N" ? words[i].size() <= max_number_chars && parse_number(words[i], v)
                              : words[i] == wanted[i];
        if (wanted[i] == "N") numbers.push_back(v);
    }
    if (!ok) fail("expected '" + form + "'");
    return numbers;
}

// A version below oldest gets the caller's text in older if there is one, otherwise the message
// with the range. With oldest 2 and newest 3, version 1 may take either, and version 4 always
// takes the range.
int KeyValueReader::header(const std::string& magic, int newest, int oldest, const std::string& older) {
    const std::uint64_t found = expect(magic + " N")[0];
    if (found < std::uint64_t(oldest) && !older.empty()) fail("format version " + std::to_string(found) + ", " + older);
    if (found < std::uint64_t(oldest) || found > std::uint64_t(newest))
        fail("format version " + std::to_string(found) + ", this program reads version " +
             (oldest == newest ? std::to_string(newest) : std::to_string(oldest) + " to " + std::to_string(newest)));
    return int(found);
}

void KeyValueReader::counts(LevelCounts& counts, int last_level) {
    for (int level = 2; level <= last_level; ++level) {
        const std::vector<std::uint64_t> count = expect("count N N");
        // The level is stored in the line as well as implied by its place, so a line left out,
        // repeated or out of order is caught here rather than shifting the later counts.
        if (count[0] != std::uint64_t(level)) fail("expected the count of level " + std::to_string(level));
        counts[std::size_t(level)] = count[1];
    }
}

std::vector<std::string> KeyValueReader::words(const std::string& key, std::size_t max_words) {
    std::string line;
    if (!next_line(line)) fail_at(line_number_ + 1, "ends early, expected '" + key + "'");
    std::vector<std::string> found = words_of(line);
    if (found.front() != key) fail("expected '" + key + "'");
    // With the key gone, max_words limits only the words after it.
    found.erase(found.begin());
    if (found.size() > max_words) fail("more than " + std::to_string(max_words) + " words after '" + key + "'");
    // Two blanks in a row or one at the line's end leave an empty word, which is rejected here.
    for (const std::string& w : found)
        if (w.empty()) fail("expected '" + key + "' and single blanks");
    return found;
}

bool is_version_word(const std::string& word) {
    // The ranges are spelled out, so the locale has no say in them. Blanks are not among the
    // characters, so such a word stays whole when a line is split.
    return !word.empty() && word.size() <= 64 && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._+-~").find(c) != std::string_view::npos;
    });
}

CountedBy read_counted_by(KeyValueReader& in) {
    CountedBy by;
    for (const std::string& word : in.words("kernels", config::max_recorded_kernels)) {
        // The word for unrecorded kernels is kept as a flag and not in the list, so its repetition
        // is looked up there, and it never has to pass is_kernel_word.
        const bool again = word == unrecorded_word
                               ? by.unrecorded
                               : std::find(by.kernels.begin(), by.kernels.end(), word) != by.kernels.end();
        if (again) in.fail("'" + word + "' named twice");
        if (word == unrecorded_word) {
            by.unrecorded = true;
        } else {
            if (!is_kernel_word(word)) in.fail("'" + word + "' is not a kernel's name");
            by.add(word);
        }
    }
    return by;
}

// Blank lines after 'end' are accepted, any other text is not.
void KeyValueReader::expect_end() {
    expect("end");
    std::string rest;
    while (next_line(rest))
        if (!rest.empty()) fail("text after 'end'");
}

void KeyValueReader::expect_checksummed_end() {
    expect("end");
    std::string line;
    // start follows the reading position past 'end' and any blank lines, and so stops where the
    // checksum line begins. It is taken before each read, as afterwards the position is already
    // beyond that line.
    std::streampos start = in_.tellg();
    while (next_line(line) && line.empty()) start = in_.tellg();
    // An empty line with a failed read means the text ran out; a checksum line without a final
    // newline is still read and goes on to the tests below.
    if (in_.fail() && line.empty()) fail_at(line_number_ + 1, "ends without its checksum line");
    if (line.rfind(checksum_word, 0) != 0) fail("expected 'checksum' and 16 hex digits");
    // The checksum covers the text from its first byte up to start, 'end' and blank lines
    // included. All that follows the checksum word is compared, so extra characters after the
    // digits fail too.
    if (line.substr(std::string(checksum_word).size()) != text_checksum(text_.substr(0, std::size_t(start))))
        fail("checksum does not match the content");
    while (next_line(line))
        if (!line.empty()) fail("text after the checksum");
}

// The line is a parameter because a missing line is reported one past the last line read.
void KeyValueReader::fail_at(int line, const std::string& what) const {
    reject_input(name_ + ": line " + std::to_string(line) + ": " + what);
}

}  // namespace prefix4free::counter
