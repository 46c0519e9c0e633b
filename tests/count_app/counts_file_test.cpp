// SPDX-License-Identifier: BSD-2-Clause
// --counts FILE: the questions past the known counts answered from a
// report of a deeper count, in each format the program writes; every file
// that must be refused refused in one line naming it and the level, status
// 2; and questions the file's levels do not reach answered as without it.
//
// The deeper counts are made up (the known ones, then each level about
// 1.9112 times the one before, as the true ones grow): no question here
// counts a whole level past the known ones, so none can tell.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "count/known_counts.hpp"
#include "count/questions.hpp"
#include "count_app/output_format.hpp"
#include "count_app/run_count.hpp"
#include "test_support.hpp"

namespace {

using count_program::ProgramRun;
using count_program::run_count;
using prefix4free::count_app::format_counts;
using prefix4free::count_app::OutputFormat;
using prefix4free::counter::known_count;
using prefix4free::counter::known_last_level;
using prefix4free::counter::LevelCounts;
using testing_support::InScratchDir;

constexpr std::uint64_t one = 1;

// The known counts, then made-up ones to last.
LevelCounts plausible_counts(int last) {
    LevelCounts counts{};
    counts[1] = 1;
    for (int k = 2; k <= known_last_level; ++k) counts[std::size_t(k)] = known_count(k);
    for (int k = known_last_level + 1; k <= last; ++k)
        counts[std::size_t(k)] = std::uint64_t(double(counts[std::size_t(k - 1)]) * 1.9112);
    return counts;
}

std::uint64_t members_to(const LevelCounts& counts, int last) {
    std::uint64_t n = 0;
    for (int k = 1; k <= last; ++k) n += counts[std::size_t(k)];
    return n;
}

// The counts written as the program writes them, in the scratch directory
// the test runs in (each test has its own).
std::string written(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
    return name;
}

std::string report_of(OutputFormat format, const LevelCounts& counts, int last) {
    return format_counts(format, counts, last, {});
}

struct FormatCase {
    const char* name;
    OutputFormat format;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase formats[] = {
    {"Report", OutputFormat::report},
    {"Table", OutputFormat::table},
    {"Json", OutputFormat::json},
};

class CountsFile : public testing::TestWithParam<FormatCase> {
protected:
    InScratchDir scratch;
    const LevelCounts counts = plausible_counts(60);
    std::string file = written("counts-60", report_of(GetParam().format, counts, 60));

    ProgramRun ask(std::vector<std::string> args) const {
        args.insert(args.end(), {"--counts", file});
        return run_count(args);
    }
};

TEST_P(CountsFile, UpToTwoTo60IsTheSumOfItsCounts) {
    const ProgramRun r = ask({"--up-to", "2^60-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(members_to(counts, 60)) + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(CountsFile, RangeOfWholeLevelsPast56AddsTheirCounts) {
    const ProgramRun r = ask({"--range", "2^56", "2^59-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(counts[57] + counts[58] + counts[59]) + "\n");
}

// Windows of 1 to 2^60-1: [1, 2^59-1] and [2^59, 2^60-1], whole levels both.
TEST_P(CountsFile, WindowsOfWholeLevelsTakeTheirCounts) {
    const ProgramRun r = ask({"--range", "1", "2^60-1", "--windows", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 " + std::to_string((one << 59) - 1) + " " + std::to_string(members_to(counts, 59)) + "\n" +
                         std::to_string(one << 59) + " " + std::to_string((one << 60) - 1) + " " +
                         std::to_string(counts[60]) + "\n");
}

// The first member of level 58 is numbered past every member of levels to
// 57, which only the file's count of 57 tells without counting it.
TEST_P(CountsFile, NthPastLevel57TakesItsCount) {
    const std::uint64_t first_of_58 = *prefix4free::counter::next_member(one << 57);
    const ProgramRun r = ask({"--nth", std::to_string(members_to(counts, 57) + 1)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(first_of_58) + "\n");
}

// Past level 60 each level holds at most twice the one before: the most
// members there can be is bounded from the file's deepest level on.
TEST_P(CountsFile, NthPastTheBoundOfItsDeepestLevelIsRefusedAtOnce) {
    std::uint64_t most = members_to(counts, 60), level_most = counts[60];
    for (int k = 61; k <= 63; ++k) most += (level_most *= 2);
    const ProgramRun r = ask({"--nth", std::to_string(most + 1)});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prefix4free-count: n " + std::to_string(most + 1) + " is past " + std::to_string(most) +
                         ", the most members there can be below 2^63 by the counts given\n");
}

// --values --format bfile numbers the members by the count below them.
TEST_P(CountsFile, ValuesAsABfileAreNumberedByItsCounts) {
    const std::uint64_t first_of_59 = *prefix4free::counter::next_member(one << 58);
    const ProgramRun r = ask({"--values", "2^58", std::to_string(first_of_59), "--format", "bfile"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(members_to(counts, 58) + 1) + " " + std::to_string(first_of_59) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, CountsFile, testing::ValuesIn(formats),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Files that must be refused: what is in each, and the end of its one line
// after "prefix4free-count: FILE: ".
struct RefusedCase {
    const char* name;
    std::string text;
    std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

LevelCounts with(LevelCounts counts, int level, std::uint64_t count) {
    counts[std::size_t(level)] = count;
    return counts;
}

std::string text_with(OutputFormat format, int level, std::uint64_t count, int last = 60) {
    return report_of(format, with(plausible_counts(last), level, count), last);
}

// A report of level 60 with one count's digits replaced by as many, its
// sums left as they were.
std::string edited(OutputFormat format, std::uint64_t from, std::uint64_t to) {
    std::string text = report_of(format, plausible_counts(60), 60);
    const std::string a = std::to_string(from), b = std::to_string(to);
    const std::size_t at = text.find(a);
    return at == std::string::npos || a.size() != b.size() ? "" : text.replace(at, a.size(), b);
}

std::vector<RefusedCase> refused_cases() {
    const LevelCounts c = plausible_counts(60);
    const std::string c57 = std::to_string(c[57]), twice57 = std::to_string(2 * c[57] + 1);
    const std::string table = report_of(OutputFormat::table, c, 60);
    const std::string line_45 = "45\t" + std::to_string(c[45]) + "\t";
    const std::size_t at_45 = table.find("\n" + line_45) + 1;
    return {
        {"MoreThanTwiceTheLevelBefore", text_with(OutputFormat::report, 58, 2 * c[57] + 1),
         "level 58 holds " + twice57 + ", more than twice level 57's " + c57 + " allows"},
        {"MoreThanTwiceTheLastKnownLevel", text_with(OutputFormat::json, known_last_level + 1, 2 * c[known_last_level] + 1),
         "level " + std::to_string(known_last_level + 1) + " holds " + std::to_string(2 * c[known_last_level] + 1) +
             ", more than twice level " + std::to_string(known_last_level) + "'s " + std::to_string(c[known_last_level]) +
             " allows"},
        {"AKnownLevelChanged", text_with(OutputFormat::table, 40, c[40] - 1),
         "level 40 holds " + std::to_string(c[40] - 1) + ", but its known count is " + std::to_string(c[40])},
        {"AKnownLevelOfAShortReportChanged", text_with(OutputFormat::report, 30, c[30] + 1, 40),
         "level 30 holds " + std::to_string(c[30] + 1) + ", but its known count is " + std::to_string(c[30])},
        // The report's sum is of terms rounded to 24 bits: a count changed
        // by a 25th (within twice the level before) shows there, by 1000
        // only in the exact sums.
        {"ACountEditedWithoutItsSums", edited(OutputFormat::report, c[59], c[59] + c[59] / 25),
         "level 59: its sums are not those of the counts (the file was changed?)"},
        {"ACountEditedWithoutItsExactSum", edited(OutputFormat::table, c[59], c[59] - 1000),
         "level 59: its sums are not those of the counts (the file was changed?)"},
        {"ACountEditedWithoutItsJsonSums", edited(OutputFormat::json, c[58], c[58] - 1),
         "level 58: its sums are not those of the counts (the file was changed?)"},
        {"ALevelMissing", table.substr(0, at_45) + table.substr(table.find('\n', at_45) + 1),
         "level 45: missing (the file goes on with level 46)"},
        {"Garbage", "hello, world\n", "not a report of prefix4free-count (its report, --format table or --format json)"},
        {"Empty", "", "empty, not a report of prefix4free-count"},
        {"AReportCutShort", report_of(OutputFormat::report, c, 60).substr(0, 200),
         "a report's levels take four lines each; the last is cut short"},
        {"AnotherProgramsJson", "{\n  \"program\": \"other\",\n  \"levels\": [\n  ]\n}\n",
         "JSON, but not a report of prefix4free-count"},
    };
}

class CountsFileRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CountsFileRefused, InOneLineNamingTheFileWithStatus2) {
    const InScratchDir scratch;
    const std::string file = written("counts.txt", GetParam().text);
    const ProgramRun r = run_count({"--up-to", "1000", "--counts", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prefix4free-count: counts.txt: " + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CountsFileRefused, testing::ValuesIn(refused_cases()),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(CountsFileRefused, WhenItIsNoRegularFileOrMissing) {
    const InScratchDir scratch;
    ProgramRun r = run_count({"--nth", "5", "--counts", "."});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "prefix4free-count: .: not a regular file\n");
    r = run_count({"--nth", "5", "--counts", "absent"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "prefix4free-count: absent: cannot open: No such file or directory\n");
}

// Questions the file does not change: a real report of level 40 (whose
// levels must all be the known ones), and one of made-up level 57 asked
// about values below 2^57 or within its level, not all of it.
struct UnchangedCase {
    const char* name;
    int last;
    bool real;  // a report the program made, else made up
    std::vector<std::string> question;
};

void PrintTo(const UnchangedCase& c, std::ostream* os) { *os << c.name; }

const UnchangedCase unchanged_cases[] = {
    {"Real40UpToItsEnd", 40, true, {"--up-to", "2^40-1"}},
    {"Real40NthInLevel38", 40, true, {"--nth", "123456789012"}},
    {"Real40RangeAcrossLevels", 40, true, {"--range", "2^39-1000", "2^39+100000"}},
    {"Real40ValuesAsABfile", 40, true, {"--values", "2^39", "2^39+200", "--format", "bfile"}},
    {"MadeUp57UpToBelowIt", 57, false, {"--up-to", "2^50+12345"}},
    {"MadeUp57RangeWithinIt", 57, false, {"--range", "2^56", "2^56+2^30"}},
    {"MadeUp57NthWithinIt", 57, false, {"--nth", std::to_string(members_to(plausible_counts(56), 56) + 1000)}},
};

class CountsFileUnchanged : public testing::TestWithParam<UnchangedCase> {};

TEST_P(CountsFileUnchanged, AnswersAsWithoutIt) {
    const UnchangedCase& c = GetParam();
    const InScratchDir scratch;
    std::string text = report_of(OutputFormat::json, plausible_counts(c.last), c.last);
    if (c.real) {
        const ProgramRun made = run_count({"--levels", std::to_string(c.last), "--format", "json"});
        ASSERT_EQ(made.status, 0) << made.err;
        text = made.out;
    }
    const std::string file = written("counts.json", text);
    const ProgramRun plain = run_count(c.question);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<std::string> args = c.question;
    args.insert(args.end(), {"--counts", file});
    const ProgramRun given = run_count(args);
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(given.out, plain.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, CountsFileUnchanged, testing::ValuesIn(unchanged_cases),
                         [](const testing::TestParamInfo<UnchangedCase>& info) { return std::string(info.param.name); });

// The report and table of a real count and of --merge of its shards read
// alike.
TEST(CountsFileOfAMerge, IsTakenAsItsReport) {
    const InScratchDir scratch;
    std::vector<std::string> merge{"--merge"};
    for (int i = 0; i < 3; ++i) {
        const ProgramRun part = run_count({"--levels", "36", "--shard", std::to_string(i) + "/3"});
        ASSERT_EQ(part.status, 0) << part.err;
        merge.push_back(written("part-" + std::to_string(i), part.out));
    }
    for (const char* format : {"report", "table"}) {
        std::vector<std::string> args = merge;
        args.insert(args.end(), {"--format", format});
        const ProgramRun merged = run_count(args);
        ASSERT_EQ(merged.status, 0) << merged.err;
        const ProgramRun r = run_count({"--up-to", "2^36-1", "--counts", written("merged", merged.out)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(members_to(plausible_counts(36), 36)) + "\n") << format;
    }
}

}  // namespace
