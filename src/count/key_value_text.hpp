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

#include "count/walk.hpp"

class KeyValueWriter {
public:
    // Appends the line of form, its "N"s replaced by numbers in order.
    void line(const std::string& form, std::initializer_list<std::uint64_t> numbers = {});
    // The first line: "<magic> <version>".
    void header(const std::string& magic, int version) { line(magic + " N", {std::uint64_t(version)}); }
    // "count <level> <count>" for each level 2 .. last_level.
    void counts(const LevelCounts& counts, int last_level);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Reads line by line, with the place of each line for messages.
class KeyValueReader {
public:
    // Messages start with name; it must outlive the reader.
    KeyValueReader(const std::string& text, const std::string& name) : in_(text), name_(name) {}

    // The numbers of the next line, which must match form.
    std::vector<std::uint64_t> expect(const std::string& form);

    // The first line, "<magic> <version>" of the only version this program
    // reads, which it returns.
    int header(const std::string& magic, int version);

    // The lines KeyValueWriter::counts writes.
    void counts(LevelCounts& counts, int last_level);

    // The next line as it is; false at the end of the text.
    bool next_line(std::string& line);

    // The line "end" and nothing after it but empty lines.
    void expect_end();

    // Throws a Failure (exit_usage) naming the line read last.
    [[noreturn]] void fail(const std::string& what) const { fail_at(line_number_, what); }

private:
    [[noreturn]] void fail_at(int line, const std::string& what) const;

    std::istringstream in_;
    const std::string& name_;
    int line_number_ = 0;  // lines read so far: the number of the last one
};
