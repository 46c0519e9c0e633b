#pragma once
// Line by line reading of the program's own text formats (partial results,
// checkpoints), with the place of each line for messages.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

class LineReader {
public:
    // Messages start with name; it must outlive the reader.
    LineReader(const std::string& text, const std::string& name) : in_(text), name_(name) {}

    // The numbers of the next line, which must match form word by word:
    // "N" stands for a decimal number, any other word for itself.
    std::vector<std::uint64_t> expect(const std::string& form);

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
