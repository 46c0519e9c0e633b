// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count's long questions, run in fresh temporary directories:
// --values the same under every kernel that runs here, --nth past any
// possible count refused, --range with --windows against --range over each
// window's ends, and a deep --range followed by --progress and ended by
// SIGTERM with one line.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "count/questions.hpp"
#include "questions_support.hpp"
#include "test_support.hpp"

namespace {

using questions_support::brute;
using testing_support::LiveRun;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

const std::string program = PREFIX4FREE_COUNT_BINARY;

RunResult run(const std::vector<std::string>& args) {
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = args;
    opt.timeout_seconds = 240;
    return testing_support::run_program(program, opt);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The kernels --list-kernels says run here.
std::vector<std::string> kernels_that_run() {
    const RunResult r = run({"--list-kernels"});
    std::vector<std::string> names;
    for (const std::string& line : lines_of(r.out)) {
        std::istringstream words(line);
        std::string name, runs, here;
        words >> name >> runs >> here;
        if (runs == "runs" && here == "here") names.push_back(name);
    }
    return names;
}

struct ValuesCase {
    const char* name;
    std::string a, b;
};

void PrintTo(const ValuesCase& c, std::ostream* os) { *os << c.name; }

class CountValuesUnderEveryKernel : public testing::TestWithParam<ValuesCase> {};

// Byte for byte the same answer from each kernel, and not an empty one.
TEST_P(CountValuesUnderEveryKernel, IsTheSameOutput) {
    const std::vector<std::string> kernels = kernels_that_run();
    ASSERT_FALSE(kernels.empty());
    const RunResult first = run({"--values", GetParam().a, GetParam().b, "--kernel", kernels[0], "--threads", "3"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_GT(lines_of(first.out).size(), 1000u);
    for (const std::string& kernel : kernels) {
        const RunResult r = run({"--values", GetParam().a, GetParam().b, "--kernel", kernel, "--threads", "3"});
        EXPECT_EQ(r.status, 0) << kernel << ": " << r.err;
        EXPECT_TRUE(r.out == first.out) << kernel << " differs from " << kernels[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    CountProgram, CountValuesUnderEveryKernel,
    testing::Values(ValuesCase{"Level28", "0xaaaaaaa-999", "0xaaaaaaa+2^20"},
                    ValuesCase{"Near2To40", "0xaaaaaaaaaa-12345", "0xaaaaaaaaaa+2^21+7"},
                    ValuesCase{"Near2To50", "0x2aaaaaaaaaaaa-777", "0x2aaaaaaaaaaaa+2^21"},
                    ValuesCase{"Near2To62", "0x2aaaaaaaaaaaaaaa-5", "0x2aaaaaaaaaaaaaaa+2^21+3"},
                    ValuesCase{"TheLastValues", "2^63-2^23", "2^63-1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountNth, PastTheMostMembersIsRefusedWithTheBound) {
    for (const std::string& n : {std::string("2^63-1"), std::to_string(prefix4free::counter::most_members() + 1)}) {
        const RunResult r = run({"--nth", n});
        EXPECT_EQ(r.status, 2) << n;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::to_string(prefix4free::counter::most_members())), std::string::npos) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    }
}

// --windows K: K lines "START END COUNT", equal windows but the last, each
// the brute force's count over its ends, together the range's; as JSON the
// same windows.
TEST(CountWindows, LinesAndJsonAreTheRangesOfTheirEnds) {
    const std::uint64_t a = 777, b = (std::uint64_t(1) << 26) + 12345;
    for (const std::uint64_t k : {std::uint64_t(1), std::uint64_t(7), std::uint64_t(64)}) {
        const RunResult r = run({"--range", std::to_string(a), std::to_string(b), "--windows", std::to_string(k)});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), k);
        std::string json = "{\"from\": " + std::to_string(a) + ", \"to\": " + std::to_string(b) + ", \"windows\": [";
        const std::uint64_t width = (b - a + 1) / k;
        for (std::uint64_t i = 0; i < k; ++i) {
            const std::uint64_t lo = a + i * width, hi = i + 1 == k ? b : lo + width - 1;
            const std::uint64_t n = brute().range(lo, hi);
            EXPECT_EQ(lines[i], std::to_string(lo) + " " + std::to_string(hi) + " " + std::to_string(n)) << i;
            json += std::string(i ? ", " : "") + "{\"start\": " + std::to_string(lo) + ", \"end\": " + std::to_string(hi) +
                    ", \"count\": " + std::to_string(n) + "}";
        }
        const RunResult j =
            run({"--range", std::to_string(a), std::to_string(b), "--windows", std::to_string(k), "--format", "json"});
        ASSERT_EQ(j.status, 0) << j.err;
        EXPECT_EQ(j.out, json + "]}\n");
    }
    // One window a value.
    const RunResult each = run({"--range", "10", "20", "--windows", "11"});
    ASSERT_EQ(each.status, 0) << each.err;
    const std::vector<std::string> lines = lines_of(each.out);
    ASSERT_EQ(lines.size(), 11u);
    for (std::uint64_t v = 10; v <= 20; ++v)
        EXPECT_EQ(lines[v - 10], std::to_string(v) + " " + std::to_string(v) + " " + (brute().member(v) ? "1" : "0"));
}

TEST(CountWindows, NoneOrMoreThanTheValuesAreRefused) {
    for (const auto& [windows, message] : std::vector<std::pair<std::string, std::string>>{
             {"11", "windows 11 is outside 1 to 10, the values of [1, 10]"}, {"0", "--windows: '0'"}}) {
        for (const std::string format : {"report", "json"}) {
            const RunResult r = run({"--range", "1", "10", "--windows", windows, "--format", format});
            EXPECT_EQ(r.status, 2) << windows;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        }
    }
}

// A range of 2^45 values in level 52: some ten seconds on two threads. Its
// progress lines come every fifth of a second on standard error (a pipe,
// no terminal), and SIGTERM ends it with one line that says so.
TEST(CountLongRange, FollowedByProgressAndStoppedBySigterm) {
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = {"--range", "0xaaaaaaaaaaaaa", "0xaaaaaaaaaaaaa+2^45", "--threads", "2", "--progress", "0.2"};
    opt.timeout_seconds = 240;
    LiveRun live(program, opt);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (lines_of(live.err()).size() < 2 && std::chrono::steady_clock::now() < until)
        if (!live.pump(100)) break;
    live.stop(SIGTERM);
    const RunResult r = live.finish();
    EXPECT_EQ(r.out, "") << "answered before it was stopped";
    const std::vector<std::string> lines = lines_of(r.err);
    std::size_t progress = 0, stopped = 0;
    for (const std::string& line : lines) {
        if (line == "prefix4free-count: stopped by SIGTERM") ++stopped;
        else if (line.find(" question: subtrees ") != std::string::npos && line.find("% done") != std::string::npos)
            ++progress;
        else
            ADD_FAILURE() << "'" << line << "'";
    }
    EXPECT_GE(progress, 2u) << r.err;
    EXPECT_EQ(stopped, 1u) << r.err;
    EXPECT_TRUE(r.signal == SIGTERM || r.status != 0) << r.status << " " << r.signal;
}

}  // namespace
