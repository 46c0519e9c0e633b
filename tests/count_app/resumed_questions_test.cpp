// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count's --range, --up-to and --nth run as long counts are:
// stopped (by SIGTERM, or killed outright) and resumed from their
// --checkpoint on other threads, and the ranges counted in --shard parts
// that --merge adds up; each against the core's answer in this process. Every run
// is in a fresh temporary directory.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "count/key_value_text.hpp"
#include "count/questions.hpp"
#include "test_support.hpp"

namespace {

using testing_support::LiveRun;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::write_file;

// Drives the built counter as a child process and checks what it prints, saves and refuses. run_in
// waits for a run to end, while stopped_once_saved ends one by a signal once its checkpoint shows
// a finished task. The tests then start further runs in the same ScratchDir, which is how the
// checkpoint c, the output file and the shard parts pass from one run to the next. For --values
// the save is instead written by hand through KeyValueWriter, so that the cut falls at a chosen
// line. The parametrised suites take their cases from small structs whose name field becomes the
// test's name, and a refusal is expected to give status 2 and a particular message.
const std::string program = PREFIX4FREE_COUNT_BINARY;

// Relative names in args, such as the checkpoint c, land in dir, so a later run_in on the same dir
// finds what an earlier one left there.
RunResult run_in(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = args;
    opt.timeout_seconds = 240;
    return testing_support::run_program(program, opt);
}

// Takes args by value: the caller's list stays as it was and can be extended differently for each
// run.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// args run on two threads in dir, stopped by sig once its checkpoint c
// holds a finished task.
RunResult stopped_once_saved(const ScratchDir& dir, const std::vector<std::string>& args, int sig) {
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = with(args, {"--threads", "2"});
    opt.timeout_seconds = 240;
    LiveRun live(program, opt);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The newline before "task " makes the match start at the beginning of a line. The wait gives
    // up after 120 s, half the run's own timeout, and the signal is then sent all the same;
    // callers find out from the output whether the run had already answered.
    while (read_file(dir / "c").find("\ntask ") == std::string::npos && std::chrono::steady_clock::now() < until)
        live.pump(20);
    live.stop(sig);
    return live.finish();
}

// A range of level 52 that takes a few seconds on two threads.
const std::uint64_t long_a = 0xaaaaaaaaaaaaa, long_b = long_a + (std::uint64_t(1) << 43);
// Built from the same constants that count_range gets below, so the program and the core are asked
// the same question.
const std::vector<std::string> long_range = {"--range", std::to_string(long_a), std::to_string(long_b)};

// SIGTERM can be caught, so the program can save and say so on its way out. SIGKILL cannot, so
// that resume has to live on the last save made while counting.
struct StopCase {
    const char* name;
    int signal;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ResumedRange : public testing::TestWithParam<StopCase> {};

// Stopped once its checkpoint holds some tasks, then run again on other
// threads: the same count as one run, and a second stop-free run of the
// finished checkpoint answers at once from it.
TEST_P(ResumedRange, GivesTheCountOfOneRun) {
    prefix4free::counter::RangeOptions fastest;
    fastest.kernel = prefix4free::counter::fastest_kernel();
    const std::uint64_t expected = prefix4free::counter::count_range(long_a, long_b, fastest);
    ScratchDir dir;
    // Saves 0.05 s apart bring a finished task into c early in a count of seconds. No --threads
    // here: the runs add their own, and the option may be given once only.
    const std::vector<std::string> args = with(long_range, {"--checkpoint", "c", "--checkpoint-every", "0.05"});
    const RunResult stopped = stopped_once_saved(dir, args, GetParam().signal);
    // An answer already printed would mean that nothing was left to resume, and the rest of the
    // test would prove nothing.
    ASSERT_EQ(stopped.out, "") << "finished before it was stopped: the range is too short for this machine";
    if (GetParam().signal == SIGTERM) {
        // The message is matched in two pieces because the number of tasks between them depends on
        // the machine's speed.
        EXPECT_NE(stopped.err.find("prefix4free-count: stopped by SIGTERM: saved c ("), std::string::npos) << stopped.err;
        EXPECT_NE(stopped.err.find(" tasks done); the same command resumes\n"), std::string::npos) << stopped.err;
    }
    // Three threads after two: the saved tasks must not depend on how many threads made them.
    const RunResult resumed = run_in(dir, with(args, {"--threads", "3"}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, std::to_string(expected) + "\n");
    // Only the output is compared, not the time taken. A failed run would print no count and so
    // differ from resumed.out.
    const RunResult again = run_in(dir, args);
    EXPECT_EQ(again.out, resumed.out) << again.err;
}

// The lambda gives each case a readable suffix, as in
// Cases/ResumedRange.GivesTheCountOfOneRun/Sigterm; such names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ResumedRange,
                         testing::Values(StopCase{"Sigterm", SIGTERM}, StopCase{"Sigkill", SIGKILL}),
                         [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// A plain TEST, which does not use the ResumedRange fixture despite the shared name: it runs once
// and has no GetParam.
TEST(ResumedRange, CheckpointOfAnotherQuestionIsRefused) {
    ScratchDir dir;
    ASSERT_EQ(run_in(dir, {"--range", "1000", "2^40", "--checkpoint", "c"}).status, 0);
    // One more at the upper end is the smallest change of question: 2^40 is 1099511627776, so the
    // message must show that number against 1099511627777.
    const RunResult other = run_in(dir, {"--range", "1000", "2^40+1", "--checkpoint", "c"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_NE(other.err.find("c: checkpoint of another question (range [1000, 1099511627776] in 1 windows, not "
                             "[1000, 1099511627777] in 1 windows)"),
              std::string::npos)
        << other.err;
    // The range is the same this time and only the share differs; a run without --shard is
    // recorded as shard 0/1.
    const RunResult shard = run_in(dir, {"--range", "1000", "2^40", "--checkpoint", "c", "--shard", "1/2"});
    EXPECT_EQ(shard.status, 2);
    EXPECT_NE(shard.err.find("shard 0/1, not 1/2"), std::string::npos) << shard.err;
}

// The n-th member a third into level 46, found by counting its subtrees in
// order: stopped once its checkpoint holds some, resumed on other threads,
// the same member; the checkpoint of one n refused for another.
TEST(ResumedNth, GivesTheMemberOfOneRun) {
    using namespace prefix4free::counter;
    RangeOptions fastest;
    fastest.kernel = fastest_kernel();
    // The first term takes in the members below 2^45, that is levels 1 to 45, and the second a
    // third of those from 2^45 to 2^46-1. The member sought therefore lies well inside level 46,
    // away from either edge.
    const std::uint64_t n =
        count_range(1, (std::uint64_t(1) << 45) - 1) + count_range(std::uint64_t(1) << 45, (std::uint64_t(1) << 46) - 1) / 3;
    const std::uint64_t expected = nth_member(n, fastest);
    ScratchDir dir;
    const std::vector<std::string> args = {"--nth", std::to_string(n), "--checkpoint", "c", "--checkpoint-every", "0.05"};
    const RunResult stopped = stopped_once_saved(dir, args, SIGTERM);
    ASSERT_EQ(stopped.out, "") << "finished before it was stopped: the search is too short for this machine";
    // Together with the next check this shows that the stop fell among the tasks of level 46,
    // where the member lies, and not in a count of whole levels.
    EXPECT_NE(stopped.err.find("stopped by SIGTERM: saved c (0 whole levels counted, "), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find(" tasks of level 46); the same command resumes\n"), std::string::npos) << stopped.err;
    const RunResult resumed = run_in(dir, with(args, {"--threads", "3"}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, std::to_string(expected) + "\n");
    // The neighbouring n is asked of the checkpoint that the resumed run left behind.
    const RunResult other = run_in(dir, {"--nth", std::to_string(n + 1), "--checkpoint", "c"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("c: checkpoint of another question (the n-th of " + std::to_string(n) + ", not of " +
                             std::to_string(n + 1) + ")"),
              std::string::npos)
        << other.err;
}

// cut_line is also the number of lines the save claims as written, and tail is what the resumed
// run has to get rid of.
struct ValuesResumeCase {
    const char* name;
    const char* format;
    std::size_t cut_line;  // the save's last line; 0: none written yet
    std::string tail;      // written after the save by the run that was stopped
};
void PrintTo(const ValuesResumeCase& c, std::ostream* os) { *os << c.name; }

class ResumedValues : public testing::TestWithParam<ValuesResumeCase> {};

// A run stopped after a save: the save's bytes of the whole answer, then
// whatever it wrote past them. Resumed appending to the same file, the file
// is the whole answer, whatever its tail was.
TEST_P(ResumedValues, AppendToTheAnswerOfOneRun) {
    const ValuesResumeCase& c = GetParam();
    ScratchDir dir;
    const std::vector<std::string> q = {"--values", "0xaaaaaaaaa", "0xaaaaaaaaa+2^20", "--format", c.format};
    const RunResult whole = run_in(dir, q);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::size_t bytes = 0;
    std::string last_line;
    // Steps over cut_line lines, leaving bytes just past the newline of the last one and last_line
    // without its newline. With cut_line 0 both stay at their start values; an answer with too few
    // lines fails the assertion.
    for (std::size_t line = 0; line < c.cut_line; ++line) {
        const std::size_t end = whole.out.find('\n', bytes);
        ASSERT_NE(end, std::string::npos);
        last_line = whole.out.substr(bytes, end - bytes);
        bytes = end + 1;
    }
    // One expression serves both formats: the value follows the last space, and where there is no
    // space rfind gives npos, which plus 1 wraps to 0 and takes the whole line. A cut at 0 is
    // handled apart because stoull throws on an empty string.
    const std::uint64_t last = c.cut_line ? std::stoull(last_line.substr(last_line.rfind(' ') + 1)) : 0;
    // The program must accept this text as its own save, so the header, version, line forms and
    // their order have to change with the program's. The format number is 1 for bfile and 0 for
    // report.
    prefix4free::counter::KeyValueWriter save;
    save.header("prefix4free-count values", 1);
    save.line("range N N format N", {0xaaaaaaaaa, 0xaaaaaaaaa + (1u << 20), std::string(c.format) == "bfile" ? 1u : 0u});
    // The three numbers describe one point of the answer: that many lines, ending with the value
    // last, at offset bytes.
    save.line("written N last N bytes N", {c.cut_line, last, bytes});
    save.line("end");
    write_file(dir / "c", save.checksummed());
    write_file(dir / "out", whole.out.substr(0, bytes) + c.tail);
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = with(q, {"--checkpoint", "c"});
    opt.stdout_path = dir / "out";
    // Appending leaves the existing bytes in place, so the tail disappears only if the program
    // itself cuts the file back to the saved length.
    opt.stdout_append = true;
    const RunResult resumed = testing_support::run_program(program, opt);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(read_file(dir / "out"), whole.out);
}

// The tails differ in kind. "4581298" is the start of 45812984490, the first value of the range,
// cut off mid-line. The two 187650000000001-like lines are complete but lie above the range, so
// looking for an unfinished last line would not be enough to drop them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumedValues,
    testing::Values(ValuesResumeCase{"NoneWrittenYet", "report", 0, "187"},
                    ValuesResumeCase{"ReportWithAHalfLineAfter", "report", 1000, "4581298"},
                    ValuesResumeCase{"ReportWithLinesAfter", "report", 5000, "187650000000001\n187650000000002\n"},
                    ValuesResumeCase{"BfileWithNothingAfter", "bfile", 777, ""},
                    ValuesResumeCase{"BfileWithAHalfLineAfter", "bfile", 4321, "1 2 3"}),
    [](const testing::TestParamInfo<ValuesResumeCase>& i) { return std::string(i.param.name); });

// What a checkpoint of --values refuses, before it writes a byte.
TEST(ResumedValues, OtherOutputIsRefused) {
    ScratchDir dir;
    const std::vector<std::string> q = {"--values", "0xaaaaaaaaa", "0xaaaaaaaaa+2^16", "--checkpoint", "c"};
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = q;
    opt.stdout_path = dir / "out";
    // A full run into a file, without appending, supplies the real answer that the save below is
    // cut from.
    ASSERT_EQ(testing_support::run_program(program, opt).status, 0);
    const std::string answer = read_file(dir / "out");
    // The save of a half: its last line's bytes, then the rest replaced.
    prefix4free::counter::KeyValueWriter save;
    save.header("prefix4free-count values", 1);
    // half is the offset just past the first newline at or after the middle. In "10\n11\n12\n", 9
    // bytes long, the search from 4 finds the newline at 5, so half is 6.
    const std::size_t half = answer.find('\n', answer.size() / 2) + 1;
    // half - 1 is that line's own newline, so the search backwards starts one byte before it. In
    // the same example it finds the newline at 2, the line starts at 3, and the 2 bytes from there
    // read as 11.
    const std::size_t line_start = answer.rfind('\n', half - 2) + 1;
    const std::uint64_t last = std::stoull(answer.substr(line_start, half - 1 - line_start));
    save.line("range N N format N", {0xaaaaaaaaa, 0xaaaaaaaaa + (1u << 16), 0});
    std::size_t lines = 0;
    // Newlines in the saved part, which equals its number of lines because it ends just after one.
    for (std::size_t i = 0; i < half; ++i) lines += answer[i] == '\n';
    save.line("written N last N bytes N", {lines, last, half});
    save.line("end");
    struct Refusal {
        std::string output;  // what standard output holds
        std::vector<std::string> more;
        std::string message;
    };
    // The first two cases spoil the output: too short, then of the right length but without the
    // saved line at its end. The last two keep the true answer and change the format, so that the
    // format alone can be the cause of the refusal.
    const Refusal refusals[] = {
        {"", {}, "standard output holds 0 bytes, fewer than the " + std::to_string(half) + " that c saved"},
        {std::string(half, '7'), {}, "standard output does not end, at byte " + std::to_string(half) + ", in the line of"},
        {answer, {"--format", "json"}, "--checkpoint: --values writes report or bfile to resume, not json"},
        {answer, {"--format", "bfile"}, "c: checkpoint of other values (of ["},
    };
    // Both files are written afresh and the arguments built from q each time, so no case inherits
    // anything from the one before.
    for (const Refusal& r : refusals) {
        write_file(dir / "c", save.checksummed());
        write_file(dir / "out", r.output);
        opt.args = with(q, r.more);
        opt.stdout_append = true;
        const RunResult run = testing_support::run_program(program, opt);
        EXPECT_EQ(run.status, 2) << r.message;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        // A refusal must come before the file is cut or appended to, so its bytes are compared and
        // not just its length.
        EXPECT_EQ(read_file(dir / "out"), r.output) << "the output changed: " << r.message;
    }
    // And no file at all: a pipe.
    RunOptions piped;
    // No stdout_path is set here, while c is still the save written in the last pass of the loop.
    piped.dir = dir.path();
    piped.args = q;
    const RunResult pipe_run = testing_support::run_program(program, piped);
    EXPECT_EQ(pipe_run.status, 2);
    EXPECT_NE(pipe_run.err.find("--values resumes only into a regular file"), std::string::npos) << pipe_run.err;
}

// question leaves out --shard, --threads and --format, which the test adds itself.
struct ShardCase {
    const char* name;
    std::vector<std::string> question;
};
void PrintTo(const ShardCase& c, std::ostream* os) { *os << c.name; }

// RangeAcrossLevels runs from inside level 39 (3*2^37 lies between 2^38 and 2^39) through the
// whole of level 40 into level 41. FewValues has 20 values for 3 windows and 3 shards, so nothing
// divides evenly.
const ShardCase shard_cases[] = {
    {"Range", {"--range", "0xaaaaaaaaaaaa", "0xaaaaaaaaaaaa+2^38"}},
    {"RangeAcrossLevels", {"--range", "3*2^37", "5*2^38"}},
    {"Windows", {"--range", "0xaaaaaaaaaaaa", "0xaaaaaaaaaaaa+2^38", "--windows", "7"}},
    {"UpToPastWholeLevels", {"--up-to", "2^40+2^38+12345"}},
    {"FewValues", {"--range", "1", "20", "--windows", "3"}},
};

class ShardedRange : public testing::TestWithParam<ShardCase> {};

// Three shards on different threads, merged, print what one run prints, in
// either format; so does any one of them resumed from its own checkpoint.
TEST_P(ShardedRange, MergedGiveTheAnswerOfOneRun) {
    ScratchDir dir;
    const std::vector<std::string>& q = GetParam().question;
    for (const char* format : {"report", "json"}) {
        const RunResult whole = run_in(dir, with(q, {"--format", format}));
        ASSERT_EQ(whole.status, 0) << whole.err;
        std::vector<std::string> parts;
        for (int i = 0; i < 3; ++i) {
            const std::string part = dir / ("part" + std::to_string(i));
            // Shards 0, 1 and 2 run on 1, 2 and 3 threads. They are given no --format: the format
            // is chosen at the merge.
            const RunResult r = run_in(dir, with(q, {"--shard", std::to_string(i) + "/3", "--threads", std::to_string(i + 1)}));
            ASSERT_EQ(r.status, 0) << r.err;
            write_file(part, r.out);
            parts.push_back(part);
        }
        // The parts are named out of order on purpose, since the merged answer must not depend on
        // the order of the files.
        const RunResult merged = run_in(dir, {"--merge", parts[2], parts[0], parts[1], "--format", format});
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, whole.out) << format;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShardedRange, testing::ValuesIn(shard_cases),
                         [](const testing::TestParamInfo<ShardCase>& i) { return std::string(i.param.name); });

// files is put on the command line after --merge as it stands, which lets DoubleCheckRequired
// place an option among the names.
struct MergeRefusal {
    const char* name;
    std::vector<std::string> files;  // of the parts made below
    std::string message;
};
void PrintTo(const MergeRefusal& c, std::ostream* os) { *os << c.name; }

const MergeRefusal merge_refusals[] = {
    {"AShardMissing", {"p0", "p1"}, "shard 2 of 3 is missing"},
    {"AShardTwice", {"p0", "p1", "p1again"}, "p1again: shard 1 again, as in p1"},
    {"AnotherRange", {"p0", "p1", "other2"}, "other2: a shard of another question than p0 (range "},
    {"OtherShards", {"p0", "p1", "half1"}, "half1: a shard of another question than p0 (in 2 shards, not 3)"},
    {"AByteChanged", {"p0", "p1", "changed2"}, "changed2: "},
    {"ACountsPart", {"p0", "p1", "count2"}, "count2: "},
    {"DoubleCheckRequired", {"p0", "p1", "p2", "--require-double-check"}, "--require-double-check: p0 is a part of"},
};

class MergedRangeRefusals : public testing::TestWithParam<MergeRefusal> {};

TEST_P(MergedRangeRefusals, ExitWithStatus2AndOneLine) {
    ScratchDir dir;
    const std::vector<std::string> q = {"--range", "1000", "2^40"};
    // An assertion that fails in here returns from the lambda and not from the test, which records
    // the failure and goes on. The lambda must return void for ASSERT_EQ to compile.
    auto part = [&](const std::string& name, const std::vector<std::string>& args) {
        const RunResult r = run_in(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(dir / name, r.out);
    };
    for (int i = 0; i < 3; ++i) part("p" + std::to_string(i), with(q, {"--shard", std::to_string(i) + "/3"}));
    part("p1again", with(q, {"--shard", "1/3"}));
    part("other2", {"--range", "1001", "2^40", "--shard", "2/3"});
    part("half1", with(q, {"--shard", "1/2"}));
    part("count2", {"--levels", "20", "--shard", "2/3"});
    std::string text = read_file(dir / "p2");
    // The text searched for is 10 characters long, so this is the first character after it.
    // Flipping the lowest bit swaps a digit with its neighbour, 4 with 5 or 8 with 9, so the line
    // keeps its form and just the number is changed.
    text[text.find("\nwindow 0 ") + 10] ^= 1;  // a digit of its count
    write_file(dir / "changed2", text);
    std::vector<std::string> args = {"--merge"};
    args.insert(args.end(), GetParam().files.begin(), GetParam().files.end());
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("prefix4free-count: "), 0u) << r.err;
    // The first newline is also the last character, hence exactly one line. With an empty err both
    // sides would be npos and agree; the check above rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, MergedRangeRefusals, testing::ValuesIn(merge_refusals),
                         [](const testing::TestParamInfo<MergeRefusal>& i) { return std::string(i.param.name); });

}  // namespace
