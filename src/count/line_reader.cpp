/*
 * Checks a text line by line against forms and hands back the numbers found, or throws a Failure
 * that names the line. A line and its form are split by the same function and compared word by
 * word, so the number and order of words must agree. Reads go through next_line, which keeps
 * line_number_ in step with the stream for the messages.
 */
#include "count/line_reader.hpp"

#include <charconv>

#include "count/config.hpp"
#include "common/failure.hpp"

namespace {

// Splits a line at single blanks; an empty word means stray blanks.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        std::size_t blank = line.find(' ', start);
        words.push_back(line.substr(start, blank - start));
        if (blank == std::string::npos) return words;
        start = blank + 1;
    }
}

bool parse_number(const std::string& word, std::uint64_t& value) {
    if (word.empty() || word.size() > 20) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    // 20 digits can still exceed 64 bits: 18446744073709551615 passes, while one more gives an
    // out-of-range error and false. Leading zeros are accepted, so "007" is 7.
    auto res = std::from_chars(word.data(), word.data() + word.size(), value);
    return res.ec == std::errc() && res.ptr == word.data() + word.size();
}

}  // namespace

bool LineReader::next_line(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++line_number_;
    return true;
}

std::vector<std::uint64_t> LineReader::expect(const std::string& form) {
    std::string line;
    // The missing line is the one after the last.
    if (!next_line(line)) fail_at(line_number_ + 1, "ends early, expected '" + form + "'");
    const std::vector<std::string> words = words_of(line);
    const std::vector<std::string> wanted = words_of(form);
    std::vector<std::uint64_t> numbers;
    bool ok = words.size() == wanted.size();
    for (std::size_t i = 0; ok && i < words.size(); ++i) {
        std::uint64_t v = 0;
        ok = wanted[i] == "N" ? parse_number(words[i], v) : words[i] == wanted[i];
        if (wanted[i] == "N") numbers.push_back(v);
    }
    // Thrown before numbers is returned, so the 0 of a word that did not parse never reaches a
    // caller.
    if (!ok) fail("expected '" + form + "'");
    return numbers;
}

void LineReader::expect_end() {
    expect("end");
    std::string rest;
    while (next_line(rest))
        if (!rest.empty()) fail("text after 'end'");
}

void LineReader::fail_at(int line, const std::string& what) const {
    throw Failure(name_ + ": line " + std::to_string(line) + ": " + what, count_config::exit_usage);
}
