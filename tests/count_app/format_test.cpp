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

#include "count/checkpoint.hpp"
#include "count_app/double_check.hpp"
#include "count/key_value_text.hpp"
#include "count/kernels/kernel.hpp"
#include "count_app/output_format.hpp"
#include "count/count_levels.hpp"
#include "count/subtrees.hpp"
#include "count_support.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;
using namespace prefix4free::count_app;

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// Runs the built count program as a child process in a scratch directory and reads its formats
// back into counts and sums by level, which are then compared with the plain report, with Python's
// reading of the JSON and with decimal arithmetic done on strings. run_in starts a process and
// collects its output, the read_ functions turn text into a ReadBack, and the tables of cases say
// how the counts are made. Counts too large to be counted here go straight to format_counts
// instead. The provenance cases first prepare checkpoints or partial results, some rewritten in an
// older form, and then check which kernels the output names. The program's path is set by the
// build.
const std::string count_binary = PREFIX4FREE_COUNT_BINARY;
// Also the size a ReadBack gets by default, so a reader of deeper output must be told its number
// of levels.
constexpr int last_level = 22;

// status stays -1 for a process that ended by a signal, which matches no exit status a test
// expects.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs argv[0] (found on PATH) in dir, with stdin from stdin_path when
// given; standard output and error go to files in dir.
Outcome run_in(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& stdin_path = "") {
    const std::string out = dir / "stdout", err = dir / "stderr";
    // execvp wants pointers to mutable characters, hence the const_cast. They point into args,
    // which outlives the call, and the list is built before the fork so that the child has nothing
    // to allocate.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The null pointer marks the end of the list for execvp.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The files are opened before the change of directory, so a relative stdin_path is still
        // taken from the caller's directory. O_TRUNC lets several runs share one dir, each
        // replacing the output of the run before.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Without a given input the child reads an immediate end of file and cannot wait on a
        // terminal.
        const int i = ::open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        // 127 is the shell's status for a command that could not be started. _exit leaves without
        // running the parent's exit handlers or flushing its copied buffers a second time.
        if (o < 0 || e < 0 || i < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::alarm(300);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    // A signal may interrupt the wait before the child has ended, so EINTR means waiting again.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Read only after the child has ended, so the files are complete. Files also spare the child
    // from blocking on a full pipe that nobody is reading.
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// args is taken by value because the program's path is put in front of it.
Outcome run_count(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), count_binary);
    return run_in(dir, args);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are kept, but a missing newline at the very end goes unnoticed.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    // Text of spaces alone, or none, gives an empty string; otherwise both positions were found.
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool is_digits(const std::string& s) {
    // Empty text must not pass: the callers hand accepted text to stoi and stoull, which throw
    // when there is no digit.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Digits, a point, digits: the report's sum without its padding.
bool is_decimal(const std::string& s) {
    const std::size_t point = s.find('.');
    // Only the first point splits the text, so "1.2.3" fails on "2.3", and ".5" and "5." fail on
    // their empty side.
    return point != std::string::npos && is_digits(s.substr(0, point)) && is_digits(s.substr(point + 1));
}

std::vector<std::string> fields_of(const std::string& line, char separator) {
    // Starts with one field, so n separators give n+1 fields. Empty fields are kept, which makes a
    // doubled separator fail the callers' check of the number of fields.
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
    // rfind with position 0 looks at the front alone, where find would search the whole text.
    if (rest.rfind(prefix, 0) != 0) return false;
    rest.erase(0, prefix.size());
    return true;
}

// Takes off and returns what comes before stop, and stop; empty when stop is
// not there.
std::string take_until(std::string& rest, const std::string& stop) {
    const std::size_t at = rest.find(stop);
    // rest is left as it was, and the empty result then fails is_digits or is_decimal in
    // read_json.
    if (at == std::string::npos) return "";
    std::string before = rest.substr(0, at);
    rest.erase(0, at + stop.size());
    return before;
}

// What a format gives back: the count, the sum text and the exact sum of
// each level, by level, up to levels (last_level unless asked); a level the
// output leaves out has count 0 and no sums.
struct ReadBack {
    // One element more than there are levels, so that a level is its own index; element 0 goes
    // unused.
    explicit ReadBack(int levels = last_level)
        : counts(std::size_t(levels) + 1, 0), sums(std::size_t(levels) + 1), exact_sums(std::size_t(levels) + 1) {}
    std::vector<std::uint64_t> counts;
    std::vector<std::string> sums;
    std::vector<std::string> exact_sums;
};

// Every line must be of its form, so an unread line fails the test too.
void expect_level(ReadBack& back, const std::string& level, const std::string& count, const std::string& sum,
                  int& next_level, const std::string& exact_sum = "") {
    // next_level is shared by the calls for one text, so a level that is left out, repeated or
    // moved shows: after level 5 the line must be that of 6, and one of 7 fails.
    EXPECT_EQ(std::stoi(level), next_level) << "levels out of order";
    const std::size_t l = std::size_t(std::stoi(level));
    // Keeps a level deeper than was asked for from being written past the end of the vectors.
    if (l >= back.counts.size()) return;
    back.counts[l] = std::stoull(count);
    back.sums[l] = sum;
    back.exact_sums[l] = exact_sum;
    ++next_level;
}

// The report takes four lines a level and starts at level 2, so counts[1] stays 0. It has no exact
// sum, and that field stays empty.
ReadBack read_report(const std::string& text) {
    ReadBack back;
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(lines.size() % 4, 0u);
    int next = 2;
    // The bound i + 3 leaves out an incomplete last group, which the check of the line count has
    // already reported.
    for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
        EXPECT_EQ(lines[i].substr(0, 11), " ITERATION ");
        EXPECT_EQ(lines[i + 1].substr(0, 11), " NUMBER    ");
        EXPECT_EQ(lines[i + 2].substr(0, 11), " SUM       ");
        EXPECT_EQ(lines[i + 3], " ");
        // Labels are 11 characters wide; what follows is the value with its padding.
        expect_level(back, trimmed(lines[i].substr(11)), trimmed(lines[i + 1].substr(11)),
                     trimmed(lines[i + 2].substr(11)), next);
    }
    return back;
}

ReadBack read_table(const std::string& text, int levels = last_level) {
    ReadBack back(levels);
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_FALSE(lines.empty());
    // EXPECT does not stop the function, and an ASSERT cannot be used in one that returns a value,
    // so it leaves by hand before lines[0] is read.
    if (lines.empty()) return back;
    EXPECT_EQ(lines[0], "level\tcount\tsum\texact_sum");
    int next = 1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields_of(lines[i], '\t');
        // The size comes first, so the fields are looked at only when there are four of them.
        const bool row = f.size() == 4 && is_digits(f[0]) && is_digits(f[1]) && is_decimal(f[2]) && is_decimal(f[3]);
        EXPECT_TRUE(row) << "table line '" << lines[i] << "'";
        // A malformed row is reported above and then passed over, as its text could make stoi
        // throw and hide the remaining rows.
        if (row) expect_level(back, f[0], f[1], f[2], next, f[3]);
    }
    return back;
}

ReadBack read_bfile(const std::string& text) {
    ReadBack back;
    int next = 1;
    bool data_seen = false;
    for (const std::string& line : lines_of(text)) {
        // Comments may stand only ahead of the data, so one that follows a count fails.
        if (line.rfind("#", 0) == 0) {
            EXPECT_FALSE(data_seen) << "comment after the data: " << line;
            continue;
        }
        data_seen = true;
        const std::vector<std::string> f = fields_of(line, ' ');
        const bool row = f.size() == 2 && is_digits(f[0]) && is_digits(f[1]);
        EXPECT_TRUE(row) << "b-file line '" << line << "'";
        // A b-file carries just index and count, so the sums stay empty and the test leaves them
        // out for this format.
        if (row) expect_level(back, f[0], f[1], "", next);
    }
    return back;
}

// The level objects, one a line as the program writes them; JSON as such is
// read by Python below.
ReadBack read_json(const std::string& text, int levels = last_level) {
    ReadBack back(levels);
    int next = 1;
    for (const std::string& line : lines_of(text)) {
        std::string rest = line;
        // Lines that do not open a level object, such as the header's, are passed over here.
        if (!take(rest, "    {\"level\": ")) continue;
        // Each call eats the text up to the next label, so the labels must come in exactly this
        // order. What is left at the end may be a comma, or nothing for the last object.
        const std::string level = take_until(rest, ", \"count\": ");
        const std::string count = take_until(rest, ", \"sum\": ");
        const std::string sum = take_until(rest, ", \"exact_sum\": \"");
        const std::string exact_sum = take_until(rest, "\"}");
        const bool object = is_digits(level) && is_digits(count) && is_decimal(sum) && is_decimal(exact_sum) &&
                            (rest.empty() || rest == ",");
        EXPECT_TRUE(object) << "JSON level '" << line << "'";
        if (object) expect_level(back, level, count, sum, next, exact_sum);
    }
    return back;
}

ReadBack read_back(OutputFormat format, const std::string& text) {
    // There is no default label, so a compiler that warns of unhandled enumerators points here
    // when a format is added.
    switch (format) {
    case OutputFormat::report: return read_report(text);
    case OutputFormat::table: return read_table(text);
    case OutputFormat::bfile: return read_bfile(text);
    case OutputFormat::json: return read_json(text);
    }
    return ReadBack();
}

// How the counts are made.
enum class Source { count, double_checked_count, merge, merge_format_first };

// format is given to --format as it stands and is also looked up by output_format_named, whose
// result the test dereferences, so it must be a valid name.
struct FormatCase {
    const char* name;
    const char* format;
    Source source;
};

std::string case_name(const testing::TestParamInfo<FormatCase>& info) { return info.param.name; }
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// The command line of source in format, its parts written to dir first.
std::vector<std::string> command_of(const FormatCase& c, const ScratchDir& dir) {
    // Shared by the plain count and the shards, so that a merge covers the same levels as the
    // report it is compared with.
    const std::vector<std::string> count = {"--levels", std::to_string(last_level), "--threads", "2"};
    std::vector<std::string> args = count;
    if (c.source == Source::double_checked_count) args.push_back("--double-check");
    if (c.source == Source::merge || c.source == Source::merge_format_first) {
        args = {"--merge"};
        // The parts are listed in the order 2, 1, 0, so the merge cannot lean on getting them in
        // sequence.
        for (int s = 2; s >= 0; --s) {
            std::vector<std::string> shard = count;
            shard.insert(shard.end(), {"--shard", std::to_string(s) + "/3"});
            const Outcome part = run_count(dir, shard);
            EXPECT_EQ(part.status, 0) << part.err;
            write_file(dir / ("part-" + std::to_string(s)), part.out);
            args.push_back(dir / ("part-" + std::to_string(s)));
        }
    }
    const std::vector<std::string> format = {"--format", c.format};
    // Put at the front, --format comes before --merge; put at the end, it follows the list of
    // files and must not be taken for one of them.
    args.insert(c.source == Source::merge_format_first ? args.begin() : args.end(), format.begin(), format.end());
    return args;
}

class CountFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(CountFormat, GivesTheCountsAndSumsOfTheReport) {
    const FormatCase& c = GetParam();
    const OutputFormat format = *output_format_named(c.format);
    ScratchDir dir;
    // The yardstick is a plain count without --format, --threads or --double-check.
    const Outcome report = run_count(dir, {"--levels", std::to_string(last_level)});
    ASSERT_EQ(report.status, 0) << report.err;
    const Outcome r = run_count(dir, command_of(c, dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_support::without_shared_kernel_note(r.err), "");
    if (format == OutputFormat::report) {
        // Compared byte for byte; EXPECT_TRUE keeps two long reports out of the failure message.
        EXPECT_TRUE(r.out == report.out) << "report differs";
    }
    const ReadBack expected = read_report(report.out), got = read_back(format, r.out);
    // The report leaves out level 1, so its slot is still 0, while the other formats give that
    // level's count of 1.
    EXPECT_EQ(got.counts[1], format == OutputFormat::report ? 0u : 1u);
    for (int level = 2; level <= last_level; ++level) {
        const std::size_t l = std::size_t(level);
        EXPECT_EQ(got.counts[l], expected.counts[l]) << "level " << level;
        if (format != OutputFormat::bfile) {
            EXPECT_EQ(got.sums[l], expected.sums[l]) << "level " << level;
        }
    }
    if (format == OutputFormat::table || format == OutputFormat::json) {
        // Level 1 holds one value and adds 1/2; the expected levels come from the report, which
        // has no line for it, so the text is spelled out.
        EXPECT_EQ(got.sums[1], "0.50000000000000000");
    }
}

// The four formats with each of the four sources, sixteen in all; a new format needs a line here
// for each source.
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
    // The case's own name serves as the name of the FormatCase, which command_of does not read.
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
    // 127 is what run_in gives when python3 could not be started; another non-zero status means
    // that Python refused the JSON and fails the test.
    if (py.status == 127) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(py.status, 0) << py.err;
    const std::vector<std::string> lines = lines_of(py.out);
    ASSERT_EQ(lines.size(), 3u) << py.out;
    EXPECT_EQ(lines[0], c.origin);
    EXPECT_EQ(lines[1], "prefix4free-count True");
    // Counts found by trial division, so the JSON is not checked against the program's own report.
    const std::vector<std::uint64_t> counts = testing_support::trial_division_counts(last_level);
    std::string expected;
    for (int level = 1; level <= last_level; ++level)
        expected += (level > 1 ? " " : "") + std::to_string(counts[std::size_t(level)]);
    EXPECT_EQ(lines[2], expected);
}

const JsonCase json_cases[] = {
    {"Count", Source::count, "0 True False False"},
    {"DoubleCheckedCount", Source::double_checked_count, "0 True True True"},
    {"Merge", Source::merge, "3 True False False"},  // the parts record their kernels and no double check
};
INSTANTIATE_TEST_SUITE_P(EverySource, CountJson, testing::ValuesIn(json_cases), json_case_name);

// ------------------------------------------------------------ the exact sum

// a / 2 by long division on its decimal digits ("13" -> "6.5"), as on paper:
// nothing here shares the program's 128-bit numerator.
std::string halved(const std::string& a) {
    std::string digits = a;
    const std::size_t point = digits.find('.') == std::string::npos ? digits.size() : digits.find('.');
    digits.erase(point, 1);
    // A whole number gets one zero after the point, so that its half has a digit there.
    if (digits.size() == point) digits += '0';
    std::string out;
    int carry = 0;
    for (char d : digits) {
        const int v = carry * 10 + (d - '0');
        out += char('0' + v / 2);
        // The remainder, 0 or 1, goes before the next digit as ten, as in long division.
        carry = v % 2;
    }
    // A remainder left after the last digit is half of that place, one more digit 5: "0.5" gives
    // "02" and then "025", that is "0.25".
    if (carry) out += '5';
    out.insert(point, ".");
    // Leading zeros go, but at most point - 1 of them, so one digit is kept before the point and
    // "0.25" does not turn into ".25".
    out.erase(0, std::min(out.find_first_not_of('0'), point - 1));
    return out;
}

// a + b, both with a point, digit by digit.
std::string added(const std::string& a, const std::string& b) {
    auto split = [](const std::string& t) { return std::pair(t.substr(0, t.find('.')), t.substr(t.find('.') + 1)); };
    auto [wa, fa] = split(a);
    auto [wb, fb] = split(b);
    // Whole parts are padded on the left and fractions on the right, so that digits of the same
    // place meet at the same index.
    const std::size_t whole = std::max(wa.size(), wb.size()), fraction = std::max(fa.size(), fb.size());
    wa.insert(0, whole - wa.size(), '0');
    wb.insert(0, whole - wb.size(), '0');
    fa.resize(fraction, '0');
    fb.resize(fraction, '0');
    const std::string x = wa + fa, y = wb + fb;
    std::string sum(x.size(), '0');
    int carry = 0;
    // Runs from the last digit to the first; testing i before lowering it lets the unsigned index
    // stop after 0.
    for (std::size_t i = x.size(); i-- > 0;) {
        const int v = (x[i] - '0') + (y[i] - '0') + carry;
        sum[i] = char('0' + v % 10);
        carry = v / 10;
    }
    // 9.75 + 0.25 works on 975 and 025, leaves 000 with a carry and becomes 1000. The point is
    // then counted from the right, because the carry has moved every digit by one: 10.00.
    if (carry) sum.insert(0, "1");
    sum.insert(sum.size() - fraction, ".");
    return sum;
}

// Trailing zeros off, one digit kept after the point.
std::string shortest(std::string t) {
    // t must have a point, or the zeros of a whole number would go too. "10.00" is cut to "10."
    // and becomes "10.0".
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.') t += '0';
    return t;
}

// The exact running sums of counts from level 1: 1/2 + count_j / 2^j.
std::vector<std::string> exact_sums_of(const std::vector<std::uint64_t>& counts) {
    // Level 1 is taken as 1/2 without looking at counts[1]; counts needs at least two elements.
    std::vector<std::string> sums(counts.size());
    std::string sum = "0.5";
    sums[1] = sum;
    for (std::size_t j = 2; j < counts.size(); ++j) {
        std::string term = std::to_string(counts[j]);
        // Halving j times divides by 2^j without rounding, and each halving may add a digit.
        for (std::size_t i = 0; i < j; ++i) term = halved(term);
        sum = shortest(added(sum, term));
        sums[j] = sum;
    }
    return sums;
}

// Tries the reference itself on numbers small enough to do by hand. The last sum is 1/2 + 2/4 +
// 4/8 + 8/16 + 15/32 = 2.46875.
TEST(ExactSumReference, AddsAndHalvesAsOnPaper) {
    EXPECT_EQ(halved("13"), "6.5");
    EXPECT_EQ(halved("1"), "0.5");
    EXPECT_EQ(halved("0.5"), "0.25");
    EXPECT_EQ(added("9.75", "0.25"), "10.00");
    EXPECT_EQ(exact_sums_of({0, 1, 2, 4, 8, 15})[5], "2.46875");
}

// How the counts are given: by the program, or set by the test.
enum class SumSource { program_json, program_table, deepest_json, deepest_table };

// levels is how deep the text goes and so also how many levels the reader must make room for.
struct ExactSumCase {
    const char* name;
    SumSource source;
    int levels;
};

std::string exact_sum_case_name(const testing::TestParamInfo<ExactSumCase>& info) { return info.param.name; }
void PrintTo(const ExactSumCase& c, std::ostream* os) { *os << c.name; }

class CountExactSum : public testing::TestWithParam<ExactSumCase> {};

// The most every level holds, less a little: to level 63 the numerator over
// 2^63 passes 2^64, and every digit of the 63 after the point counts.
LevelCounts deepest_counts() {
    LevelCounts counts{};
    // Level k holds 2^(k-1) values. Taking off k % 3 makes the terms uneven, so the sums need many
    // digits: level 4 gets 7, level 5 gets 14 and level 6 the full 32. Level 1 is left at 0.
    for (int level = 2; level <= 63; ++level) counts[std::size_t(level)] = (std::uint64_t(1) << (level - 1)) - std::uint64_t(level % 3);
    return counts;
}

TEST_P(CountExactSum, IsEveryDigitOfTheSumOfTheCounts) {
    const ExactSumCase& c = GetParam();
    const bool json = c.source == SumSource::program_json || c.source == SumSource::deepest_json;
    std::string text;
    if (c.source == SumSource::program_json || c.source == SumSource::program_table) {
        ScratchDir dir;
        const Outcome r = run_count(dir, {"--levels", std::to_string(c.levels), "--format", json ? "json" : "table"});
        ASSERT_EQ(r.status, 0) << r.err;
        text = r.out;
    } else {
        // These counts come from no run; they are handed to the writer directly, with an empty
        // origin.
        text = format_counts(json ? OutputFormat::json : OutputFormat::table, deepest_counts(), c.levels, {});
    }
    const ReadBack back = json ? read_json(text, c.levels) : read_table(text, c.levels);
    // The expected sums are built from the counts in the text itself, so this compares two columns
    // of one output.
    const std::vector<std::string> expected = exact_sums_of(back.counts);
    for (int level = 1; level <= c.levels; ++level)
        EXPECT_EQ(back.exact_sums[std::size_t(level)], expected[std::size_t(level)]) << "level " << level;
    // Closes the gap that leaves: the counts printed must be the ones put in. Level 1 is left out,
    // as deepest_counts sets none for it.
    if (c.source == SumSource::deepest_json || c.source == SumSource::deepest_table) {
        const LevelCounts counts = deepest_counts();
        for (int level = 2; level <= c.levels; ++level)
            EXPECT_EQ(back.counts[std::size_t(level)], counts[std::size_t(level)]) << "level " << level;
    }
}

const ExactSumCase exact_sum_cases[] = {
    {"JsonOfACountTo40", SumSource::program_json, 40},
    {"TableOfACountTo40", SumSource::program_table, 40},
    {"JsonOfTheFullestLevelsTo63", SumSource::deepest_json, 63},
    {"TableOfTheFullestLevelsTo63", SumSource::deepest_table, 63},
};
INSTANTIATE_TEST_SUITE_P(Cases, CountExactSum, testing::ValuesIn(exact_sum_cases), exact_sum_case_name);

// ------------------------------------------------------------ the kernels that counted

constexpr int provenance_level = 26;

const std::string& reference_name() {
    static const std::string name = kernel_name(reference_kernel);
    return name;
}

// The fastest kernel here other than the reference, or the reference when it
// is the only one.
const std::string& other_kernel() {
    // Worked out once, on first use, by walking kernels_here from its end and passing over the
    // reference.
    static const std::string name = [] {
        const std::vector<Kernel> here = kernels_here();
        for (auto k = here.rbegin(); k != here.rend(); ++k)
            if (*k != reference_kernel) return std::string(kernel_name(*k));
        return reference_name();
    }();
    return name;
}

// "kernel a" or "kernels a and b", as the b-file says them.
std::string kernels_said(const std::string& a, const std::string& b) {
    // Equal names occur where the reference is the one kernel on the machine; it must then be
    // named once, in the singular.
    return a == b ? "kernel " + a : "kernels " + a + " and " + b;
}

// The JSON list of the kernels a and b counted with.
std::string kernels_listed(const std::string& a, const std::string& b) {
    // The same holds for the JSON: one entry when both names are equal.
    return a == b ? "[\"" + a + "\"]" : "[\"" + a + "\", \"" + b + "\"]";
}

// text as the format version before it wrote it: no "kernels" line, the
// header's version one less, the checksum made again.
std::string as_older_format(const std::string& text) {
    // Cuts the text at its last checksum word, so that the lines before can be changed and the
    // checksum made afresh.
    std::string body = text.substr(0, text.rfind(checksum_word));
    const std::size_t kernels = body.find("\nkernels");
    // Erases from the first letter of the line through its newline; the newline in front, which
    // belongs to the line before, stays.
    body.erase(kernels + 1, body.find('\n', kernels + 1) - kernels);
    // The records of a subtree and of the checks came later still: a
    // partial result's from "program" on, a checkpoint's from "totals" on.
    std::size_t records = body.find("\nprogram ");
    if (records == std::string::npos) records = body.find("\ntotals ");
    // Takes out everything from that record up to the closing "end" line, which is kept.
    body.erase(records + 1, body.rfind("end\n") - records - 1);
    // The version is the last character of the first line. It is lowered by three as a character,
    // so this needs a version of one digit.
    const std::size_t digit = body.find('\n') - 1;
    body[digit] = char(body[digit] - 3);
    // The checksum is taken over the altered body; the old one would no longer match the text.
    return body + checksum_line(body);
}

// The kernel is named outright, so a case knows which one to look for in the output.
std::vector<std::string> count_args(const std::string& kernel) {
    return {"--levels", std::to_string(provenance_level), "--threads", "2", "--kernel", kernel};
}

// A checkpoint of the count with its first half of subtrees finished by the
// reference kernel.
std::string half_done_checkpoint() {
    CountJob job;
    job.last_level = provenance_level;
    // count_args passes no split level, so the checkpoint is made with the default one for the
    // same last level, to fit the run that resumes it.
    job.split_level = default_split_level(provenance_level);
    const FinishedSubtrees f = count_support::first_half_done(job);
    CountedBy by;
    by.add(reference_name());
    return format_checkpoint(make_plan(job), f, by);
}

// A run whose kernels are known: the files made first, the command, and
// what the b-file's second line and the JSON say of them.
struct Provenance {
    // The test runs this command twice, once for each of the two formats.
    std::vector<std::string> args;  // without --format
    std::string bfile;              // the end of the b-file's second line
    std::string json;               // the JSON's "kernels" and "kernels_recorded"
};

struct ProvenanceCase {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. The preparing runs
    // thus happen inside the test, in its own directory, and not while the table is built.
    Provenance (*make)(const ScratchDir& dir);
};

void PrintTo(const ProvenanceCase& c, std::ostream* os) { *os << c.name; }

void run_to_end(const ScratchDir& dir, const std::vector<std::string>& args) {
    const Outcome r = run_count(dir, args);
    // Throws because an ASSERT would leave just this helper and let the case go on; GoogleTest
    // reports the exception as a failed test.
    if (r.status != 0) throw std::runtime_error("a run to prepare failed: " + r.err);
}

// The parts of shards 0 and 1 of 2, counted by the reference and the other
// kernel, in dir as part-0 and part-1; older_part: part-0 in the older format.
std::vector<std::string> two_parts(const ScratchDir& dir, bool older_part, bool double_checked = false) {
    for (int s : {0, 1}) {
        std::vector<std::string> args = count_args(s == 0 ? reference_name() : other_kernel());
        args.insert(args.end(), {"--shard", std::to_string(s) + "/2"});
        if (double_checked) args.push_back("--double-check");
        const Outcome part = run_count(dir, args);
        if (part.status != 0) throw std::runtime_error("a shard failed: " + part.err);
        // Only part-0, the reference kernel's, can be rewritten here; the case with both parts in
        // the older form rewrites part-1 itself.
        write_file(dir / ("part-" + std::to_string(s)), s == 0 && older_part ? as_older_format(part.out) : part.out);
    }
    // Bare names are enough, as the program runs with dir as its current directory.
    return {"--merge", "part-0", "part-1"};
}

class CountProvenance : public testing::TestWithParam<ProvenanceCase> {};

// The b-file and JSON name the kernels that counted the counts: every run a
// checkpoint resumed, every part of a merge, and honestly none where an
// older file kept none.
TEST_P(CountProvenance, NamesTheKernelsThatCounted) {
    ScratchDir dir;
    // Prepares the checkpoint or the parts in dir, which must be done before either command runs.
    const Provenance p = GetParam().make(dir);
    std::vector<std::string> bfile = p.args, json = p.args;
    bfile.insert(bfile.end(), {"--format", "bfile"});
    json.insert(json.end(), {"--format", "json"});
    // Both runs use one directory, so the JSON run starts from whatever the b-file run left in a
    // checkpoint and must still name the same kernels.
    const Outcome b = run_count(dir, bfile);
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<std::string> lines = lines_of(b.out);
    ASSERT_GE(lines.size(), 2u);
    // Compares the end of the line. std::min keeps the start from wrapping below zero when the
    // line is shorter than the expected text, which then fails as a plain difference.
    EXPECT_EQ(lines[1].substr(lines[1].size() - std::min(lines[1].size(), p.bfile.size())), p.bfile) << lines[1];
    const Outcome j = run_count(dir, json);
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find(p.json), std::string::npos) << j.out;
}

const ProvenanceCase provenance_cases[] = {
    {"FinishedCheckpointReadByAnotherKernel",
     [](const ScratchDir& dir) {
         std::vector<std::string> args = count_args(reference_name());
         args.insert(args.end(), {"--checkpoint", "ck"});
         run_to_end(dir, args);
         // The checkpoint is finished, so this run has nothing left to count and its own kernel
         // must not be named.
         args = count_args(other_kernel());
         args.insert(args.end(), {"--checkpoint", "ck"});
         return Provenance{args, ", kernel " + reference_name() + ", not double-checked",
                           "\"kernels\": [\"" + reference_name() + "\"],\n  \"kernels_recorded\": true"};
     }},
    {"HalfDoneCheckpointFinishedByAnotherKernel",
     [](const ScratchDir& dir) {
         // The first half is credited to the reference kernel and this run counts the rest, so
         // both must be named.
         write_file(dir / "ck", half_done_checkpoint());
         std::vector<std::string> args = count_args(other_kernel());
         args.insert(args.end(), {"--checkpoint", "ck"});
         return Provenance{args, ", " + kernels_said(reference_name(), other_kernel()) + ", not double-checked",
                           "\"kernels\": " + kernels_listed(reference_name(), other_kernel()) +
                               ",\n  \"kernels_recorded\": true"};
     }},
    {"FinishedCheckpointOfTheOlderFormat",
     [](const ScratchDir& dir) {
         std::vector<std::string> args = count_args(reference_name());
         args.insert(args.end(), {"--checkpoint", "ck"});
         run_to_end(dir, args);
         // With the kernels line gone, the run finds counts that nobody is named for, and must say
         // so although its own --kernel is the reference.
         write_file(dir / "ck", as_older_format(read_file(dir / "ck")));
         return Provenance{args, ", kernel not recorded, not double-checked",
                           "\"kernel\": null,\n  \"kernels\": [],\n  \"kernels_recorded\": false"};
     }},
    {"HalfDoneCheckpointOfTheOlderFormat",
     [](const ScratchDir& dir) {
         // The first half has no kernel on record while the other kernel counts the rest: one
         // name, and a note that some are missing.
         write_file(dir / "ck", as_older_format(half_done_checkpoint()));
         std::vector<std::string> args = count_args(other_kernel());
         args.insert(args.end(), {"--checkpoint", "ck"});
         return Provenance{args, ", kernels " + other_kernel() + " and some not recorded, not double-checked",
                           "\"kernels\": [\"" + other_kernel() + "\"],\n  \"kernels_recorded\": false"};
     }},
    {"DoubleCheckResumedWithTheDefaultKernel",
     [](const ScratchDir& dir) {
         std::vector<std::string> args = count_args(reference_name());
         args.insert(args.end(), {"--checkpoint", "ck", "--double-check"});
         run_to_end(dir, args);
         CountJob job;
         job.kernel = reference_kernel;
         // Which kernel checks is asked of checking_plan rather than written down, since it may
         // depend on the machine.
         const std::string check = kernel_name(checking_plan(make_plan(job)).job().kernel);
         // Resumed without --kernel: the output must name the kernel that did the counting, not
         // the default of this run.
         return Provenance{{"--levels", std::to_string(provenance_level), "--checkpoint", "ck", "--double-check"},
                           ", kernel " + reference_name() + ", double-checked by a second pass with kernel " + check,
                           "\"check_kernels\": [\"" + check + "\"]"};
     }},
    {"MergeOfPartsOfTwoKernels",
     [](const ScratchDir& dir) {
         return Provenance{two_parts(dir, false),
                           " --merge of 2 partial results, " + kernels_said(reference_name(), other_kernel()) +
                               ", not double-checked",
                           "\"kernels\": " + kernels_listed(reference_name(), other_kernel()) +
                               ",\n  \"kernels_recorded\": true"};
     }},
    {"MergeOfDoubleCheckedParts",
     [](const ScratchDir& dir) {
         // The flags ask for no older part and for --double-check on both shards, so the merge may
         // claim the check.
         return Provenance{two_parts(dir, false, true),
                           " --merge of 2 partial results, " + kernels_said(reference_name(), other_kernel()) +
                               ", double-checked by a second pass",
                           "\"double_checked\": true"};
     }},
    {"MergeWithAPartOfTheOlderFormat",
     [](const ScratchDir& dir) {
         // The older part is the reference kernel's, so just the other kernel's name remains.
         return Provenance{two_parts(dir, true),
                           " --merge of 2 partial results, kernels " + other_kernel() +
                               " and some not recorded, not double-checked",
                           "\"kernels\": [\"" + other_kernel() + "\"],\n  \"kernels_recorded\": false"};
     }},
    {"MergeOfPartsOfTheOlderFormat",
     [](const ScratchDir& dir) {
         std::vector<std::string> args = two_parts(dir, true);
         // With part-1 rewritten too, no part has a record left, and the merge can name no kernel.
         write_file(dir / "part-1", as_older_format(read_file(dir / "part-1")));
         return Provenance{args, " --merge of 2 partial results, which record neither kernel nor double check",
                           "\"kernel\": null,\n  \"kernels\": [],\n  \"kernels_recorded\": false"};
     }},
};
INSTANTIATE_TEST_SUITE_P(Cases, CountProvenance, testing::ValuesIn(provenance_cases),
                         [](const testing::TestParamInfo<ProvenanceCase>& info) { return std::string(info.param.name); });

// Counts far beyond the levels the program tests reach print in full: every
// value of the tree as the count of each level, half of each level's values
// added to the sum.
TEST(CountFormatText, LargestCountsPrintInFull) {
    LevelCounts counts{};
    // 2^(level-1) at each level adds 1/2 a time. Levels 2 to 63 make 31, and level 1, left at 0
    // here, still counts as 1/2, so the sum is 31.5; the top count is 2^62 = 4611686018427387904.
    for (int level = 2; level <= config::max_level; ++level)
        counts[std::size_t(level)] = std::uint64_t(1) << (level - 1);
    const std::string top = "4611686018427387904", sum = "31.500000000000000", exact_sum = "31.5";
    // The newline in front ties the expected text to a whole line, and the JSON one also covers
    // the brackets that close the list and the object.
    const std::pair<OutputFormat, std::string> cases[] = {
        {OutputFormat::table, "\n63\t" + top + "\t" + sum + "\t" + exact_sum + "\n"},
        {OutputFormat::bfile, "\n63 " + top + "\n"},
        {OutputFormat::json, "{\"level\": 63, \"count\": " + top + ", \"sum\": " + sum + ", \"exact_sum\": \"" +
                                 exact_sum + "\"}\n  ]\n}\n"},
    };
    for (const auto& [format, last_line] : cases) {
        const std::string text = format_counts(format, counts, config::max_level, CountOrigin{});
        // Compares the end of the text, with std::min guarding against output shorter than
        // expected.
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
    // The first newline must also be the last character, so the message is one line. Empty output
    // would slip through here, as size() - 1 wraps to npos, but the check of the prefix has failed
    // by then.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Ends in the newline, which ties the list to the end of the message.
const char* const format_list = "the formats are report, table, bfile or json\n";
// The file "part" is not created, so the bad format name must be refused ahead of any complaint
// about it. Even report, what a plain count prints, is refused together with --shard.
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
