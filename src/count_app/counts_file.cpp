// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/counts_file.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/decimal.hpp"
#include "common/posix_io.hpp"
#include "count/rejected_input.hpp"
#include "count_app/output.hpp"
#include "count_app/output_format.hpp"

namespace prefix4free::count_app {

namespace {

// A report to level 63 is some 10 kB in any format; a file far larger is
// not one.
constexpr std::size_t most_report_bytes = std::size_t(1) << 20;

// 'line', as the messages quote it (built by appending: GCC 12 warns of
// an overlap that cannot be in "'" + std::string(line)).
std::string quoted(std::string_view line) {
    std::string text(1, '\'');
    text.append(line);
    text += '\'';
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// What a file holds as it was read: the levels in order, from `first` on.
struct ReadLevels {
    OutputFormat format;
    int first;                  // 2 in a report, 1 in a table or JSON
    std::vector<std::uint64_t> counts;
    std::vector<std::string_view> level_lines;  // each level's text, to compare with what its counts make
};

class CountsReader {
public:
    CountsReader(const std::string& path, std::string_view text) : path_(path), text_(text) {}

    ReadLevels read() const {
        const std::vector<std::string_view> lines = lines_of(text_);
        if (lines.empty()) refuse("empty, not a report of prefix4free-count");
        if (lines[0].rfind(" ITERATION", 0) == 0) return report(lines);
        if (lines[0] == "level\tcount\tsum\texact_sum") return table(lines);
        if (lines[0] == "{") return json(lines);
        refuse("not a report of prefix4free-count (its report, --format table or --format json)");
    }

    [[noreturn]] void refuse(const std::string& why) const { reject_input(path_ + ": " + why); }
    [[noreturn]] void refuse_at(int level, const std::string& why) const {
        reject_input(path_ + ": level " + std::to_string(level) + ": " + why);
    }

private:
    // The value after a label and its blanks: " NUMBER      15" -> 15.
    std::uint64_t labelled(std::string_view line, std::string_view label, int level) const {
        std::uint64_t v;
        if (line.rfind(label, 0) != 0) refuse_at(level, "no '" + std::string(label.substr(1)) + "' line where one belongs");
        std::string_view rest = line.substr(label.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        if (!parse_number(rest, v)) refuse_at(level, quoted(line) + " holds no count");
        return v;
    }

    int next_level(const ReadLevels& r) const { return r.first + int(r.counts.size()); }

    void add(ReadLevels& r, std::uint64_t level, std::uint64_t count, std::string_view text) const {
        const int expected = next_level(r);
        if (expected > config::max_level) refuse("levels past " + std::to_string(config::max_level));
        if (level != std::uint64_t(expected))
            refuse_at(expected, "missing (the file goes on with level " + std::to_string(level) + ")");
        r.counts.push_back(count);
        r.level_lines.push_back(text);
    }

    // Four lines a level: ITERATION, NUMBER, SUM and a blank one.
    ReadLevels report(const std::vector<std::string_view>& lines) const {
        ReadLevels r{OutputFormat::report, 2, {}, {}};
        if (lines.size() % 4 != 0) refuse("a report's levels take four lines each; the last is cut short");
        for (std::size_t i = 0; i < lines.size(); i += 4) {
            const int at = next_level(r);
            const std::uint64_t level = labelled(lines[i], " ITERATION ", at);
            const std::uint64_t count = labelled(lines[i + 1], " NUMBER    ", at);
            // The level's four lines with their line ends (the last of the
            // file may lack its own).
            const char* from = lines[i].data();
            const char* to = std::min(lines[i + 3].data() + lines[i + 3].size() + 1, text_.data() + text_.size());
            add(r, level, count, std::string_view(from, std::size_t(to - from)));
        }
        return r;
    }

    // A header, then "level count sum exact_sum" a line, by tabs.
    ReadLevels table(const std::vector<std::string_view>& lines) const {
        ReadLevels r{OutputFormat::table, 1, {}, {}};
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            const std::size_t tab = line.find('\t'), tab2 = tab == line.npos ? line.npos : line.find('\t', tab + 1);
            std::uint64_t level, count;
            if (tab2 == line.npos || !parse_number(line.substr(0, tab), level) ||
                !parse_number(line.substr(tab + 1, tab2 - tab - 1), count))
                refuse_at(next_level(r), quoted(line) + " is not a line of a table");
            add(r, level, count, line);
        }
        return r;
    }

    // The object --format json prints: its levels one a line.
    ReadLevels json(const std::vector<std::string_view>& lines) const {
        ReadLevels r{OutputFormat::json, 1, {}, {}};
        std::size_t i = 1;
        bool program = false;
        for (; i < lines.size() && lines[i] != "  \"levels\": ["; ++i)
            program |= lines[i] == "  \"program\": \"prefix4free-count\",";
        if (!program || i == lines.size()) refuse("JSON, but not a report of prefix4free-count");
        for (++i; i < lines.size() && lines[i] != "  ]"; ++i) {
            const std::string_view line = lines[i];
            constexpr std::string_view level_key = "    {\"level\": ", count_key = ", \"count\": ";
            const std::size_t count_at = line.find(count_key);
            const std::size_t count_from = count_at + count_key.size();
            const std::size_t count_end = count_at == line.npos ? line.npos : line.find(',', count_from);
            std::uint64_t level, count;
            if (line.rfind(level_key, 0) != 0 || count_end == line.npos ||
                !parse_number(line.substr(level_key.size(), count_at - level_key.size()), level) ||
                !parse_number(line.substr(count_from, count_end - count_from), count))
                refuse_at(next_level(r), quoted(line) + " is not a level of the JSON report");
            add(r, level, count, line);
        }
        if (i + 2 != lines.size() || lines[i + 1] != "}") refuse("the JSON report does not end where it should");
        return r;
    }

    std::string path_;
    std::string_view text_;
};

// Each level's text as the program makes it from the counts, in the
// format read (the JSON's level lines alone: its head names this build).
std::vector<std::string> made_levels(const ReadLevels& r, const LevelCounts& counts, int last) {
    const std::string text = format_counts(r.format, counts, last, CountOrigin{});
    std::vector<std::string> made;
    const std::vector<std::string_view> lines = lines_of(text);
    switch (r.format) {
    case OutputFormat::report:
        for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
            const char* from = lines[i].data();
            const char* to = lines[i + 3].data() + lines[i + 3].size() + 1;
            made.emplace_back(from, std::size_t(to - from));
        }
        break;
    case OutputFormat::table:
        for (std::size_t i = 1; i < lines.size(); ++i) made.emplace_back(lines[i]);
        break;
    default:
        for (const std::string_view line : lines)
            if (line.rfind("    {\"level\": ", 0) == 0) made.emplace_back(line);
        break;
    }
    return made;
}

}  // namespace

std::shared_ptr<const DeeperCounts> read_counts_file(const std::string& path) {
    const WholeFile file = read_whole_file(path, most_report_bytes);
    switch (file.outcome) {
    case WholeFile::cannot_open: reject_input(path + ": cannot open: " + system_reason(file.error));
    case WholeFile::read_error: reject_input(path + ": read error: " + system_reason(file.error));
    case WholeFile::too_long: reject_input(path + ": too long for a report of prefix4free-count");
    case WholeFile::not_regular: reject_input(path + ": not a regular file");
    case WholeFile::read: break;
    }
    const CountsReader reader(path, file.text);
    const ReadLevels read = reader.read();
    if (read.counts.empty()) reader.refuse("a report without levels");
    LevelCounts counts{};
    for (std::size_t i = 0; i < read.counts.size(); ++i) counts[std::size_t(read.first) + i] = read.counts[i];
    const int last = read.first + int(read.counts.size()) - 1;
    if (read.first == 1 && counts[1] != 1) reader.refuse_at(1, "holds " + std::to_string(counts[1]) + ", not 1");
    // A level 0 would be taken for one not given: no level holds none.
    for (int level = read.first; level <= last; ++level)
        if (counts[std::size_t(level)] == 0) reader.refuse_at(level, "holds no members");
    // The counts against the known ones and each other first, as they are
    // what the questions use; then the rest of each level's text, by which
    // a count edited by hand shows where its sums were not.
    std::shared_ptr<const DeeperCounts> checked = checked_counts(counts, path);
    const std::vector<std::string> made = made_levels(read, counts, last);
    for (std::size_t i = 0; i < read.level_lines.size(); ++i)
        if (i >= made.size() || read.level_lines[i] != made[i])
            reader.refuse_at(read.first + int(i), "its sums are not those of the counts (the file was changed?)");
    return checked;
}

}  // namespace prefix4free::count_app
