// SPDX-License-Identifier: BSD-2-Clause
// --progress: the batch log's timestamped lines, field by field, of the
// count and of the sample check's recount.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "count/core.hpp"
#include "count/count_levels.hpp"
#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"
#include "count/key_value_text.hpp"
#include "count/partial_result.hpp"
#include "count/sample_check.hpp"
#include "count/subtrees.hpp"
#include "common/fourth_power.hpp"
#include "common/failure.hpp"
#include "count_app/run_count.hpp"
#include "count_support.hpp"
#include "test_support.hpp"
#include "count_app/merge.hpp"
#include "count_app/output.hpp"
#include "count_app/status.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;
using namespace prefix4free::count_app;

using testing_support::ScratchDir;
using count_program::ProgramRun;
using count_program::run_count;

namespace {

// Every level's report is four lines of 52, 52, 37 and 2 bytes.
constexpr std::size_t report_bytes = 143;

// ------------------------------------------------------------ --progress in a batch log

// Takes prefix off the front of rest; false when rest does not start with it.
bool take(std::string& rest, const std::string& prefix) {
    if (rest.rfind(prefix, 0) != 0) return false;
    rest.erase(0, prefix.size());
    return true;
}

// Takes off the characters of rest up to stop, and stop; false when stop is
// not there or what comes before it is empty or has a character not in allowed.
bool take_field(std::string& rest, const std::string& allowed, const std::string& stop) {
    const std::size_t at = rest.find(stop);
    if (at == std::string::npos || at == 0 || rest.find_first_not_of(allowed) < at) return false;
    rest.erase(0, at + stop.size());
    return true;
}

// Takes the time in UTC and a space off the front of a line of --progress;
// false when the line does not start with them.
bool take_utc_time(std::string& rest) {
    const std::string time_form = "0000-00-00T00:00:00Z ";
    if (rest.size() < time_form.size()) return false;
    for (std::size_t i = 0; i < time_form.size(); ++i)
        if (time_form[i] == '0' ? !std::isdigit((unsigned char)rest[i]) : rest[i] != time_form[i]) return false;
    rest.erase(0, time_form.size());
    return true;
}

// A line of --progress: the time in UTC, then the figures of the status
// line, the pass first where there are two, and a save said at the end.
// (By hand: GCC 12's <regex> does not build warning-free under the sanitizers.)
bool is_progress_line(const std::string& line) {
    std::string rest = line;
    if (!take_utc_time(rest)) return false;
    if (!take(rest, "pass 1 of 2: ")) take(rest, "pass 2 of 2 (check): ");
    const std::string digits = "0123456789";
    if (!take(rest, "subtrees ") || !take_field(rest, digits, "/") || !take_field(rest, digits, ", ") ||
        !take_field(rest, digits + ".", "% done, ") || !take_field(rest, digits + ". kMGTP", " nodes/s, "))
        return false;
    if (take(rest, "about ")) {
        if (!take_field(rest, digits + "hms", " left")) return false;
    } else if (!take(rest, "estimating")) {
        return false;
    }
    return rest.empty() || rest == ", checkpoint saved";
}

TEST(CountProgressLine, IsCheckedFieldByField) {
    EXPECT_TRUE(is_progress_line("2026-12-25T01:02:03Z subtrees 1/2, 50.0% done, 1.23 M nodes/s, about 3m02s left"));
    EXPECT_TRUE(is_progress_line("2026-12-25T01:02:03Z pass 2 of 2 (check): subtrees 0/2, 0.0% done, 0 nodes/s, "
                                 "estimating, checkpoint saved"));
    EXPECT_FALSE(is_progress_line("2026-12-25 01:02:03 subtrees 1/2, 50.0% done, 1.23 M nodes/s, about 3s left"));
    EXPECT_FALSE(is_progress_line("2026-12-25T01:02:03Z subtrees 1/2, 50.0% done, 1.23 M nodes/s, about 3s left!"));
    EXPECT_FALSE(is_progress_line("2026-12-25T01:02:03Z subtrees /2, 50.0% done, 1.23 M nodes/s, about 3s left"));
}

struct ProgressCase {
    const char* name;
    std::vector<std::string> extra;  // after the count's own arguments
    bool on_terminal;
    std::size_t least_lines;  // of the log
    std::size_t least_saves;  // of its lines that say a save
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class CountProgressLog : public testing::TestWithParam<ProgressCase> {};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A count of about two seconds here (the portable kernel on one thread runs
// at much the same speed everywhere), so that lines every 0.2 s come to
// several; at least two are asked for, whatever the machine.
TEST_P(CountProgressLog, WritesTimestampedLinesOnlyWhereNoTerminalIs) {
    const ProgressCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = {"--levels", "36", "--threads", "1", "--kernel", kernel_name(reference_kernel)};
    for (const std::string& a : c.extra) args.push_back(a == "CHECKPOINT" ? dir / "count.ckpt" : a);
    const ProgramRun r = run_count(args, c.on_terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 35 * report_bytes);
    if (c.on_terminal) {
        EXPECT_EQ(r.err.find('\n'), std::string::npos) << "a line on the terminal:\n" << r.err;
        EXPECT_NE(r.err.find("subtrees "), std::string::npos) << "no status line: " << r.err;
        return;
    }
    const std::vector<std::string> lines = lines_of(count_support::without_shared_kernel_note(r.err));
    EXPECT_GE(lines.size(), c.least_lines) << r.err;
    EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << "a line left unfinished";
    std::size_t saves = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(is_progress_line(line)) << "'" << line << "'";
        saves += line.ends_with(", checkpoint saved");
    }
    EXPECT_GE(saves, c.least_saves) << r.err;
    if (c.least_saves == 0) {
        EXPECT_EQ(saves, 0u) << "a save said without a checkpoint";
    }
}

const ProgressCase progress_cases[] = {
    {"EveryFifthOfASecond", {"--progress", "0.2"}, false, 2, 0},
    // Lines between the saves too far apart to come: the last save alone
    // writes one, however fast the count.
    {"AtTheSavesOfACheckpoint", {"--progress=1000000", "--checkpoint", "CHECKPOINT", "--checkpoint-every", "0.05"},
     false, 1, 1},
    {"ForBothPassesOfADoubleCheck", {"--progress", "1000000", "--checkpoint", "CHECKPOINT", "--double-check"},
     false, 2, 2},
    {"NotOnATerminal", {"--progress", "0.01"}, true, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(CountProgram, CountProgressLog, testing::ValuesIn(progress_cases),
                         [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// A line of --progress during a sample check's recount: "TIME sample check:
// recounting K subtrees by the second method" at its start, then "TIME
// sample check: D of K subtrees recounted, about T left" with D below K.
bool is_recount_line(const std::string& line, const std::string& k) {
    std::string rest = line;
    if (!take_utc_time(rest)) return false;
    if (rest == "sample check: recounting " + k + " subtrees by the second method") return true;
    const std::string digits = "0123456789";
    if (!take(rest, "sample check: ")) return false;
    const std::size_t d = rest.find_first_not_of(digits);
    if (d == 0 || d == std::string::npos || std::stoull(rest.substr(0, d)) >= std::stoull(k)) return false;
    rest.erase(0, d);
    if (!take(rest, " of " + k + " subtrees recounted, about ") || !take_field(rest, digits + "hms", " left"))
        return false;
    return rest.empty();
}

// The recount of a sample check comes after the count's last line and takes
// minutes at level 56: the log says that it runs and how far it is, on
// standard error and not on a terminal, as the count's own lines.
TEST(CountProgressLog, TellsTheRecountOfASampleCheck) {
    const std::vector<std::string> args = {"--levels", "32", "--sample-check", "200", "--sample-seed", "7",
                                           "--progress", "0.01"};
    const ProgramRun logged = run_count(args);
    EXPECT_EQ(logged.status, 0) << logged.err;
    std::size_t starts = 0;
    for (const std::string& line : lines_of(logged.err)) {
        if (line.rfind("prefix4free-count: sample ", 0) == 0 || is_progress_line(line)) continue;
        EXPECT_TRUE(is_recount_line(line, "200")) << "'" << line << "'";
        starts += line.ends_with(" recounting 200 subtrees by the second method");
    }
    EXPECT_EQ(starts, 1u) << logged.err;
    const ProgramRun on_terminal = run_count(args, true);
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.err;
    EXPECT_EQ(on_terminal.err.find("recount"), on_terminal.err.find("recounted by the second method, all agree"))
        << on_terminal.err;
}

TEST(CountProgressLine, RecountLinesAreCheckedFieldByField) {
    EXPECT_TRUE(is_recount_line("2026-12-25T01:02:03Z sample check: recounting 200 subtrees by the second method",
                                "200"));
    EXPECT_TRUE(is_recount_line("2026-12-25T01:02:03Z sample check: 13 of 200 subtrees recounted, about 4m02s left",
                                "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25T01:02:03Z sample check: 200 of 200 subtrees recounted, about 0s left",
                                 "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25T01:02:03Z sample check: 13 of 201 subtrees recounted, about 4s left",
                                 "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25 01:02:03 sample check: recounting 200 subtrees by the second method",
                                 "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25T01:02:03Z sample check: of 200 subtrees recounted, about 4s left",
                                 "200"));
}

}  // namespace

