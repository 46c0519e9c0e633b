// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count --format: every format of a count, a double-checked
// count and a merge read back to the counts and sums of the report; the
// forms tools rely on (the table's columns, b-file lines, valid JSON); and
// the names and combinations refused.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "count/output_format.hpp"
#include "count/count_levels.hpp"
#include "count/subtrees.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// Runs the counter as a child process, captures what it prints and parses that text back into
// counts and sums by level. Parameterised tests build a command line with command_of, run it
// through run_count and run_in, and hand the output to the reader of its format, which fills a
// ReadBack to compare with that of a plain report. The JSON is also read by Python and its counts
// compared with trial division. One test calls format_counts directly, for counts too large to
// reach by running the program. Tests share no state: each run works in a ScratchDir of its own
// test.
const std::string count_binary = PREFIX4FREE_COUNT_BINARY;
// Also sizes the arrays of ReadBack, which have entries 0 to 22 so that a level is its own index.
constexpr int last_level = 22;

// The status is the exit code, or -1 when the child did not exit by itself, which no real exit
// code equals.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs argv[0] (found on PATH) in dir, with stdin from stdin_path when
// given; standard output and error go to files in dir.
Outcome run_in(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& stdin_path = "") {
    // Each run in the same dir overwrites these two files, so their text is read into the Outcome
    // before returning.
    const std::string out = dir / "stdout", err = dir / "stderr";
    std::vector<char*> argv;
    // execvp wants pointers to non-const char. They point into args, which outlives the call, and
    // the array is built before the fork so that the child need not allocate.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int i = ::open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        // The files are opened before chdir, so a relative path still means what it meant to the
        // caller. A failed open or chdir gives 127, the same status as a program that cannot be
        // executed. _exit keeps the child from flushing the test's own buffers or running its exit
        // handlers.
        if (o < 0 || e < 0 || i < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::alarm(300);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    // A signal can interrupt the wait, and the child must still be reaped before its output is
    // read.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    Outcome r;
    // A child killed by a signal, such as the alarm after 300 seconds, which stays set across
    // exec, gives -1 and so fails every comparison with an expected status.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

Outcome run_count(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), count_binary);
    return run_in(dir, args);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line: "a\nb\n" gives two lines, as does "a\nb".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& s) {
    // Only blanks are stripped, not tabs. For "  12 " a is 2 and b is 3, so two characters are
    // kept; a text of blanks alone gives npos and comes back empty.
    const std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool is_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Digits, a point, digits: the report's sum without its padding.
bool is_decimal(const std::string& s) {
    // Splits at the first point, so a second one lands in the right part and is refused by
    // is_digits. Both sides need a digit: "0.5" passes, ".5" and "5." do not.
    const std::size_t point = s.find('.');
    return point != std::string::npos && is_digits(s.substr(0, point)) && is_digits(s.substr(point + 1));
}

std::vector<std::string> fields_of(const std::string& line, char separator) {
    // Starts with one empty field, so a line always has one field more than it has separators.
    // Doubled separators show up as an empty field, which is_digits then refuses.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == separator)
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

// Takes prefix off the front of rest; false when rest does not start with it.
bool take(std::string& rest, const std::string& prefix) {
    // Searching backwards from position 0 can only match at the front, so this is a starts-with
    // test that does not scan the line.
    if (rest.rfind(prefix, 0) != 0) return false;
    rest.erase(0, prefix.size());
    return true;
}

// Takes off and returns what comes before stop, and stop; empty when stop is
// not there.
std::string take_until(std::string& rest, const std::string& stop) {
    const std::size_t at = rest.find(stop);
    // Leaves rest as it was. A missing stop and an empty text before it look alike to the caller;
    // read_json refuses both, since neither is a number.
    if (at == std::string::npos) return "";
    std::string before = rest.substr(0, at);
    rest.erase(0, at + stop.size());
    return before;
}

// What a format gives back: the count and the sum text of each level, by
// level; a level the output leaves out has count 0 and no sum.
struct ReadBack {
    std::vector<std::uint64_t> counts = std::vector<std::uint64_t>(last_level + 1, 0);
    std::vector<std::string> sums = std::vector<std::string>(last_level + 1);
};

// Every line must be of its form, so an unread line fails the test too.
void expect_level(ReadBack& back, const std::string& level, const std::string& count, const std::string& sum,
                  int& next_level) {
    // stoi throws on text that is not a number, which also fails the test. next_level is owned by
    // the reader and rises with each level stored, so a skipped or repeated level is reported
    // here.
    EXPECT_EQ(std::stoi(level), next_level) << "levels out of order";
    const std::size_t l = std::size_t(std::stoi(level));
    // A level past last_level is not stored, as it would write beyond the arrays.
    if (l >= back.counts.size()) return;
    back.counts[l] = std::stoull(count);
    back.sums[l] = sum;
    ++next_level;
}

ReadBack read_report(const std::string& text) {
    ReadBack back;
    const std::vector<std::string> lines = lines_of(text);
    // A level takes four lines; the loop below reads whole groups only, so a cut-off last group is
    // caught here.
    EXPECT_EQ(lines.size() % 4, 0u);
    // The report begins at level 2, while the other readers start at 1.
    int next = 2;
    for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
        // The labels are padded to 11 characters, and the value is what follows from position 11.
        EXPECT_EQ(lines[i].substr(0, 11), " ITERATION ");
        EXPECT_EQ(lines[i + 1].substr(0, 11), " NUMBER    ");
        EXPECT_EQ(lines[i + 2].substr(0, 11), " SUM       ");
        EXPECT_EQ(lines[i + 3], " ");
        expect_level(back, trimmed(lines[i].substr(11)), trimmed(lines[i + 1].substr(11)),
                     trimmed(lines[i + 2].substr(11)), next);
    }
    return back;
}

ReadBack read_table(const std::string& text) {
    ReadBack back;
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return back;
    EXPECT_EQ(lines[0], "level\tcount\tsum");
    int next = 1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields_of(lines[i], '\t');
        const bool row = f.size() == 3 && is_digits(f[0]) && is_digits(f[1]) && is_decimal(f[2]);
        EXPECT_TRUE(row) << "table line '" << lines[i] << "'";
        // A bad row is not stored and does not advance next, so the row after it is reported as
        // out of order too.
        if (row) expect_level(back, f[0], f[1], f[2], next);
    }
    return back;
}

ReadBack read_bfile(const std::string& text) {
    ReadBack back;
    int next = 1;
    bool data_seen = false;
    for (const std::string& line : lines_of(text)) {
        // Comment lines may only come before the data. An empty line counts as data and fails the
        // row check, having a single field.
        if (line.rfind("#", 0) == 0) {
            EXPECT_FALSE(data_seen) << "comment after the data: " << line;
            continue;
        }
        data_seen = true;
        const std::vector<std::string> f = fields_of(line, ' ');
        const bool row = f.size() == 2 && is_digits(f[0]) && is_digits(f[1]);
        EXPECT_TRUE(row) << "b-file line '" << line << "'";
        // A b-file holds no sums, so the sum is left empty and the test does not compare it.
        if (row) expect_level(back, f[0], f[1], "", next);
    }
    return back;
}

// The level objects, one a line as the program writes them; JSON as such is
// read by Python below.
ReadBack read_json(const std::string& text) {
    ReadBack back;
    int next = 1;
    for (const std::string& line : lines_of(text)) {
        std::string rest = line;
        // Lines that do not open a level object are skipped. A level written in another layout
        // would be skipped as well, and then show as a count of 0 in the comparison.
        if (!take(rest, "    {\"level\": ")) continue;
        const std::string level = take_until(rest, ", \"count\": ");
        const std::string count = take_until(rest, ", \"sum\": ");
        const std::string sum = take_until(rest, "}");
        // After the closing brace only a comma may remain, or nothing for the last object. A
        // quoted sum fails is_decimal, so the sum has to be a bare number.
        const bool object = is_digits(level) && is_digits(count) && is_decimal(sum) && (rest.empty() || rest == ",");
        EXPECT_TRUE(object) << "JSON level '" << line << "'";
        if (object) expect_level(back, level, count, sum, next);
    }
    return back;
}

ReadBack read_back(OutputFormat format, const std::string& text) {
    switch (format) {
    case OutputFormat::report: return read_report(text);
    case OutputFormat::table: return read_table(text);
    case OutputFormat::bfile: return read_bfile(text);
    case OutputFormat::json: return read_json(text);
    }
    return {};
}

// How the counts are made.
enum class Source { count, double_checked_count, merge, merge_format_first };

struct FormatCase {
    const char* name;
    const char* format;
    Source source;
};

// GoogleTest needs these names to be unique within a suite and made of letters and digits.
std::string case_name(const testing::TestParamInfo<FormatCase>& info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup; without it a failure would print the bytes
// of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// The command line of source in format, its parts written to dir first.
std::vector<std::string> command_of(const FormatCase& c, const ScratchDir& dir) {
    const std::vector<std::string> count = {"--levels", std::to_string(last_level), "--threads", "2"};
    std::vector<std::string> args = count;
    if (c.source == Source::double_checked_count) args.push_back("--double-check");
    if (c.source == Source::merge || c.source == Source::merge_format_first) {
        args = {"--merge"};
        // The parts are handed to the merge as 2, 1, 0, so a merge that relied on shard order
        // would be noticed.
        for (int s = 2; s >= 0; --s) {
            std::vector<std::string> shard = count;
            shard.insert(shard.end(), {"--shard", std::to_string(s) + "/3"});
            const Outcome part = run_count(dir, shard);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
            // must return one.
            EXPECT_EQ(part.status, 0) << part.err;
            write_file(dir / ("part-" + std::to_string(s)), part.out);
            args.push_back(dir / ("part-" + std::to_string(s)));
        }
    }
    const std::vector<std::string> format = {"--format", c.format};
    // Gives "--format json --merge part-2 ..." or "--merge part-2 ... --format json", so the
    // option is tried both before --merge and after the file names.
    args.insert(c.source == Source::merge_format_first ? args.begin() : args.end(), format.begin(), format.end());
    return args;
}

class CountFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(CountFormat, GivesTheCountsAndSumsOfTheReport) {
    const FormatCase& c = GetParam();
    // Dereferenced without a check, so each case must use a name that output_format_named knows.
    const OutputFormat format = *output_format_named(c.format);
    ScratchDir dir;
    // The reference run passes no --format, so the report cases also establish that naming the
    // report changes nothing in the output.
    const Outcome report = run_count(dir, {"--levels", std::to_string(last_level)});
    ASSERT_EQ(report.status, 0) << report.err;
    // command_of runs first, and for a merge it runs the three shards, before the command under
    // test starts.
    const Outcome r = run_count(dir, command_of(c, dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (format == OutputFormat::report) {
        // Compares the whole text byte by byte, while keeping both long outputs out of the failure
        // message.
        EXPECT_TRUE(r.out == report.out) << "report differs";
    }
    const ReadBack expected = read_report(report.out), got = read_back(format, r.out);
    // The report leaves level 1 out, so it reads back as 0; the other formats list it with its
    // count of 1.
    EXPECT_EQ(got.counts[1], format == OutputFormat::report ? 0u : 1u);
    for (int level = 2; level <= last_level; ++level) {
        const std::size_t l = std::size_t(level);
        EXPECT_EQ(got.counts[l], expected.counts[l]) << "level " << level;
        if (format != OutputFormat::bfile) {
            EXPECT_EQ(got.sums[l], expected.sums[l]) << "level " << level;
        }
    }
    // Only these two formats have both a level 1 and a sum. Its single value adds 1/2.
    if (format == OutputFormat::table || format == OutputFormat::json) {
        EXPECT_EQ(got.sums[1], "0.50000000000000000");
    }
}

const FormatCase format_cases[] = {
    {"ReportOfACount", "report", Source::count},
    {"ReportOfADoubleCheckedCount", "report", Source::double_checked_count},
    {"ReportOfAMerge", "report", Source::merge},
    {"ReportOfAMergeFormatFirst", "report", Source::merge_format_first},
    {"TableOfACount", "table", Source::count},
    {"TableOfADoubleCheckedCount", "table", Source::double_checked_count},
    {"TableOfAMerge", "table", Source::merge},
    {"TableOfAMergeFormatFirst", "table", Source::merge_format_first},
    {"BfileOfACount", "bfile", Source::count},
    {"BfileOfADoubleCheckedCount", "bfile", Source::double_checked_count},
    {"BfileOfAMerge", "bfile", Source::merge},
    {"BfileOfAMergeFormatFirst", "bfile", Source::merge_format_first},
    {"JsonOfACount", "json", Source::count},
    {"JsonOfADoubleCheckedCount", "json", Source::double_checked_count},
    {"JsonOfAMerge", "json", Source::merge},
    {"JsonOfAMergeFormatFirst", "json", Source::merge_format_first},
};
INSTANTIATE_TEST_SUITE_P(EveryFormatAndSource, CountFormat, testing::ValuesIn(format_cases), case_name);

// JSON as a JSON library reads it, and what it says of the count's origin.
struct JsonCase {
    const char* name;
    Source source;
    const char* origin;  // merged_parts, kernel known, double_checked, check_kernel known, as Python prints them
};

std::string json_case_name(const testing::TestParamInfo<JsonCase>& info) { return info.param.name; }
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class CountJson : public testing::TestWithParam<JsonCase> {};

TEST_P(CountJson, IsValidAndSaysWhatIsKnownOfTheCount) {
    const JsonCase& c = GetParam();
    ScratchDir dir;
    // The case's name and source are reused with the format fixed to JSON; command_of does not use
    // the name.
    const Outcome r = run_count(dir, command_of({c.name, "json", c.source}, dir));
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir / "out.json", r.out);
    // Python's json module: strict (no trailing commas, quoted keys), and
    // exact on integers of any size.
    const Outcome py = run_in(dir,
                          {"python3", "-c",
                           "import json,sys; d=json.load(sys.stdin); "
                           "print(d['merged_parts'], d['kernel'] is not None, d['double_checked'], "
                           "d['check_kernel'] is not None); "
                           "print(d['program'], len(d['version']) > 0); "
                           "print(' '.join(str(l['count']) for l in d['levels']))"},
                          dir / "out.json");
    // 127 is what run_in gives when execvp does not find the program, so a machine without Python
    // skips this test instead of failing it.
    if (py.status == 127) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(py.status, 0) << py.err;
    const std::vector<std::string> lines = lines_of(py.out);
    // One line for each print call above; stopping here keeps the indexing below in range.
    ASSERT_EQ(lines.size(), 3u) << py.out;
    EXPECT_EQ(lines[0], c.origin);
    EXPECT_EQ(lines[1], "prefix4free-count True");
    // These counts come from trial division and not from the program, so this test does not depend
    // on the report being right.
    const std::vector<std::uint64_t> counts = testing_support::trial_division_counts(last_level);
    std::string expected;
    for (int level = 1; level <= last_level; ++level)
        expected += (level > 1 ? " " : "") + std::to_string(counts[std::size_t(level)]);
    EXPECT_EQ(lines[2], expected);
}

// For the merge, merged_parts is 3 and double_checked is null, printed as None: neither yes nor no
// is claimed for the parts.
const JsonCase json_cases[] = {
    {"Count", Source::count, "0 True False False"},
    {"DoubleCheckedCount", Source::double_checked_count, "0 True True True"},
    {"Merge", Source::merge, "3 True None False"},  // the parts record their kernels
};
INSTANTIATE_TEST_SUITE_P(EverySource, CountJson, testing::ValuesIn(json_cases), json_case_name);

// Counts far beyond the levels the program tests reach print in full: every
// value of the tree as the count of each level, half of each level's values
// added to the sum.
TEST(CountFormatText, LargestCountsPrintInFull) {
    LevelCounts counts{};
    // Level 63 gets 2^62, which is 4611686018427387904. Each level from 2 to 63 adds 2^(n-1)/2^n =
    // 1/2, so 62 levels give 31, and the 1/2 of level 1 makes the expected 31.5. Entry 1 stays 0
    // here, so the formats must supply level 1 themselves.
    for (int level = 2; level <= config::max_level; ++level)
        counts[std::size_t(level)] = std::uint64_t(1) << (level - 1);
    const std::string top = "4611686018427387904", sum = "31.500000000000000";
    const std::pair<OutputFormat, std::string> cases[] = {
        {OutputFormat::table, "\n63\t" + top + "\t" + sum + "\n"},
        {OutputFormat::bfile, "\n63 " + top + "\n"},
        {OutputFormat::json, "{\"level\": 63, \"count\": " + top + ", \"sum\": " + sum + "}\n  ]\n}\n"},
    };
    for (const auto& [format, last_line] : cases) {
        const std::string text = format_counts(format, counts, config::max_level, CountOrigin{});
        // Compares only the end of the text. The min keeps the unsigned subtraction from wrapping
        // when the text is shorter than the expected ending.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), last_line.size())), last_line) << text;
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of the one-line message
};

std::string refused_name(const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; }
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CountFormatRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CountFormatRefused, WithAOneLineMessageAndStatus2) {
    const RefusedCase& c = GetParam();
    ScratchDir dir;
    const Outcome r = run_count(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("prefix4free-count: ", 0), 0u) << r.err;
    // The first line feed must be the last character, so the message is exactly one line. An empty
    // text would pass this line, as both sides become npos, but it fails the prefix check before.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Ends in the line feed, so the list has to close the message.
const char* const format_list = "the formats are report, table, bfile or json\n";
// The merge case names a part that was never written to the scratch directory, yet expects the
// format message, so the format must be refused before the parts are read. An empty value after
// "=" is an unknown name, while a missing argument has its own message. With --shard even the
// report is refused, although it is the default.
const RefusedCase refused_cases[] = {
    {"UnknownName", {"--levels", "9", "--format", "xml"}, format_list},
    {"NamesAreCaseSensitive", {"--format=Table"}, format_list},
    {"EmptyName", {"--format="}, format_list},
    {"UnknownNameOfAMerge", {"--merge", "part", "--format", "csv"}, format_list},
    {"NoName", {"--levels", "9", "--format"}, "--format needs a value"},
    {"WithAShard", {"--levels", "9", "--shard", "0/2", "--format", "table"}, "--format does not go with --shard"},
    {"ReportWithAShard", {"--format", "report", "--shard", "1/2"}, "--format does not go with --shard"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CountFormatRefused, testing::ValuesIn(refused_cases), refused_name);

}  // namespace
