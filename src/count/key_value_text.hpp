// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The program's own text formats (partial results, checkpoints): one item
// per line, each line a key and its numbers. Writer and reader take the same
// forms, such as "shard N of N": "N" stands for a decimal number, any other
// word for itself.

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "count/count_job.hpp"
#include "count/counted_by.hpp"

namespace prefix4free::counter {

// The checksum both formats end with: FNV-1a (64 bits) of text, as 16
// lower-case hex digits. It catches changed bytes, not a forger.
std::string text_checksum(const std::string& text);
// "checksum <text_checksum(body)>" with its line feed.
std::string checksum_line(const std::string& body);
inline constexpr const char* checksum_word = "checksum ";

// The first level whose count cannot be true (0 when all can) and why: a
// level k above its 2^(k-1) values or above twice level k-1 (from level
// first_twice on, where the parent level is counted too), or a count at a
// level up to zero_through, which the one reading them does not own.
struct ImplausibleCount {
    int level = 0;
    std::string why;
};
ImplausibleCount implausible_count(const LevelCounts& counts, int last_level, int zero_through, int first_twice);

// The first level below counted_below whose count is more than subtrees
// finished subtrees can hold (0 when none is). A subtree's root is one word
// of 64 values at split_level, and each level below it at most doubles what
// the one above holds, so level k >= split_level holds at most
// subtrees x 64 x 2^(k - split_level) of their values; none finished, none.
ImplausibleCount beyond_subtrees(const LevelCounts& counts, int last_level, int counted_below, int split_level,
                                 std::uint64_t subtrees);

// The first level k in [from, to] whose count is below the bound
// count(k) >= count(k-1) - count(k-4) (0 when none is): of a value n of level
// k-1, the even child 2n is kept unless 16 divides it, that is unless 8
// divides n, and then n/8 is n's ancestor three levels up, in level k-4;
// so at most count(k-4) values of level k-1 lose their even child. Within a
// part it holds where levels k-1 and k-4 are counted below the same roots;
// level 1 counts 1.
ImplausibleCount below_lower_bound(const LevelCounts& counts, int from, int to);

class KeyValueReader;

// A version as a "program" line may hold it: one word, no blanks.
bool is_version_word(const std::string& word);

// The line "kernels <name> ...": names of kernels, each once, and the
// unrecorded_word for a part that older files kept without them.
CountedBy read_counted_by(KeyValueReader& in);

class KeyValueWriter {
public:
    // Appends the line of form, its "N"s replaced by numbers in order.
    void line(const std::string& form, std::initializer_list<std::uint64_t> numbers = {});
    // The first line: "<magic> <version>".
    void header(const std::string& magic, int version) { line(magic + " N", {std::uint64_t(version)}); }
    // "count <level> <count>" for each level 2 .. last_level.
    void counts(const LevelCounts& counts, int last_level);
    // "<key> <word> <word> ...": words of letters and digits, none "N".
    void words(const std::string& key, const std::vector<std::string>& words);

    const std::string& text() const { return text_; }
    // The text and its checksum line.
    std::string checksummed() const { return text_ + checksum_line(text_); }

private:
    std::string text_;
};

// Reads line by line, with the place of each line for messages.
class KeyValueReader {
public:
    // Messages start with name; it and text must outlive the reader.
    KeyValueReader(const std::string& text, const std::string& name) : text_(text), in_(text), name_(name) {}

    // The numbers of the next line, which must match form.
    std::vector<std::uint64_t> expect(const std::string& form);

    // The first line, "<magic> <version>" of a version from oldest to
    // newest, which it returns; one older than oldest is refused with older.
    int header(const std::string& magic, int newest, int oldest, const std::string& older = "");

    // The lines KeyValueWriter::counts writes.
    void counts(LevelCounts& counts, int last_level);

    // The words after key on the next line, which must start with it; at
    // most max_words of them.
    std::vector<std::string> words(const std::string& key, std::size_t max_words);

    // The next line as it is; false at the end of the text.
    bool next_line(std::string& line);

    // The line "end" and nothing after it but empty lines.
    void expect_end();
    // The line "end", then, after any empty lines, the checksum line of all
    // the text before it, then nothing but empty lines.
    void expect_checksummed_end();

    // The number of the line read last.
    int line_number() const { return line_number_; }

    // Throws a Failure (exit_usage) naming the line read last.
    [[noreturn]] void fail(const std::string& what) const { fail_at(line_number_, what); }

    [[noreturn]] void fail_at(int line, const std::string& what) const;

private:

    const std::string& text_;
    std::istringstream in_;
    const std::string& name_;
    int line_number_ = 0;  // lines read so far: the number of the last one
};

}  // namespace prefix4free::counter
