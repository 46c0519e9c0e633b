// SPDX-License-Identifier: BSD-2-Clause
// The built prefix4free-count against prefix4free's own report: threads,
// kernels, shards and merge, its command line, its writes at a limit.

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
#include "test_support.hpp"
#include "count_app/merge.hpp"
#include "count_app/output.hpp"
#include "count_app/output_format.hpp"
#include "count_app/status.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;
using namespace prefix4free::count_app;

using testing_support::ScratchDir;
using count_program::ProgramRun;
using count_program::run_count;

namespace {

using count_program::count_binary;
// Path of the program whose report serves as the reference, fixed when the tests are built. The
// program under test is count_binary, which run_limited starts by hand.
const std::string program_binary = PREFIX4FREE_BINARY;
// Every level's report is four lines of 52, 52, 37 and 2 bytes.
constexpr std::size_t report_bytes = 143;

// Rounding to three digits can carry a rate over into the next prefix: 999.4 stays "999", but
// 999.6 rounds to 1000 and has to come out as "1 k". The same edge is tried between M and G, where
// 999499999 is 999.499999 M and stays "999 M", while 999600000 becomes "1 G".
TEST(CountStatusText, RatesKeepThreeDigitsAcrossEveryPrefix) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {0, "0"},           {999.4, "999"},        {999.6, "1 k"},     {1234567, "1.23 M"},
        {999600000, "1 G"}, {999499999, "999 M"}, {1.5e15, "1.5 P"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_prefix(c.rate), c.text) << c.rate;
}


// ------------------------------------------------------------ writes that meet a closed pipe or a size limit

enum class Stdout { read, unread_pipe, file };

// One run whose output meets an obstacle. A file_size of RLIM_INFINITY sets no limit, and 0 makes
// the first byte written to a regular file fail. The limit does not apply to pipes, so the error
// line still gets out through standard error.
struct LimitedWrite {
    const char* name;
    std::vector<std::string> args;
    Stdout out;
    rlim_t file_size;
    const char* message;  // the one line, after "prefix4free-count: "
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const LimitedWrite& c, std::ostream* os) { *os << c.name; }

// Runs the counter in dir with standard output as c asks, under c's file
// size limit, with SIGPIPE and SIGXFSZ as a shell leaves them.
ProgramRun run_limited(const std::string& dir, const LimitedWrite& c) {
    // Index 0 of each pair is the end this process reads, index 1 the end the child writes.
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    // No reader from the start: the first write meets a closed pipe.
    if (c.out == Stdout::unread_pipe) ::close(out[0]);
    // Built before the fork, so that the child has only system calls left to make until execv. The
    // pointers reach into count_binary and c.args, which outlive the call; the casts are there
    // because execv takes pointers to non-const char, though it does not change the strings.
    std::vector<char*> argv{const_cast<char*>(count_binary.c_str())};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Relative names such as "ck" and "out" now land in the scratch directory, so count_binary
        // must be a path that holds from there too. Status 127 stands for a failed setup and
        // cannot be mistaken for the 0 or 2 that the tests expect.
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        // Where the report goes to a file, the file is made before the size limit is set, so that
        // the counter's own writes are what meet the limit.
        const int o = c.out == Stdout::file ? ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644) : out[1];
        ::dup2(o, 1);
        ::dup2(err[1], 2);
        // The soft and hard limits are equal. Limits, ignored signals and a pending alarm all
        // survive execv: an inherited SIG_IGN would hide a counter that does not deal with SIGPIPE
        // or SIGXFSZ itself, hence the resets to SIG_DFL, and the alarm ends a counter that hangs,
        // which also ends the reads in the parent.
        const struct rlimit fs{c.file_size, c.file_size};
        ::setrlimit(RLIMIT_FSIZE, &fs);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        ::alarm(300);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its copies of the write ends by now. If it kept one, the reads below
    // would never see the end of the data, even after the child had gone.
    ProgramRun r;
    char buf[4096];
    // Standard error is read to its end before standard output is touched, so a case with
    // Stdout::read must print no more than a pipe holds, or both sides would wait. A read of 0
    // bytes is the end; one interrupted by a signal is tried again, and another error ends the
    // loop.
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) != 0;)
        if (n > 0) r.err.append(buf, std::size_t(n));
        else if (errno != EINTR) break;
    // With unread_pipe, out[0] was closed before the fork and must not be read or closed again.
    // With file, nothing is written to the pipe, so the loop just waits for the child to end and
    // r.out stays empty.
    if (c.out != Stdout::unread_pipe) {
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;)
            if (n > 0) r.out.append(buf, std::size_t(n));
            else if (errno != EINTR) break;
        ::close(out[0]);
    }
    ::close(err[0]);
    int st = 0;
    // Waits again if a signal interrupts the wait; without this, st could be read before the
    // child's status is in it.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // An exit status is kept as it is, and death by a signal becomes the negated signal number, so
    // SIGPIPE, signal 13, gives -13. The two cannot be confused, as exit statuses are not
    // negative.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return r;
}

class WriteAtALimit : public testing::TestWithParam<LimitedWrite> {};

// A closed pipe or a file-size limit ends the counter with one line and
// status 2, as its docs say, not silently by SIGPIPE or SIGXFSZ.
TEST_P(WriteAtALimit, IsOneLineAndStatus2NotASignal) {
    const LimitedWrite& c = GetParam();
    ScratchDir dir;
    const ProgramRun r = run_limited(dir.path(), c);
    EXPECT_EQ(r.status, 2) << "ended by signal " << -r.status << "; " << r.err;
    // The whole of standard error is compared, so a second line or a missing line feed fails as
    // well as a wrong text.
    EXPECT_EQ(r.err, std::string("prefix4free-count: ") + c.message + "\n");
}

// The checkpoint case leaves standard output on a pipe, so that only the checkpoint's file can
// meet the limit of 0. The last argument turns each case's name into the test's name, which
// GoogleTest wants unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAtALimit,
    testing::Values(
        LimitedWrite{"ReportToAClosedPipe", {"--levels", "20"}, Stdout::unread_pipe, RLIM_INFINITY,
                     "standard output: write error: Broken pipe"},
        LimitedWrite{"HelpToAClosedPipe", {"--help"}, Stdout::unread_pipe, RLIM_INFINITY,
                     "standard output: write error: Broken pipe"},
        LimitedWrite{"CheckpointAtAFileSizeLimit", {"--levels", "30", "--checkpoint", "ck"}, Stdout::read, 0,
                     "ck: cannot save the checkpoint: write error on ck.new: File too large"},
        LimitedWrite{"ReportToAFileAtAFileSizeLimit", {"--levels", "20"}, Stdout::file, 0,
                     "standard output: write error: File too large"}),
    [](const testing::TestParamInfo<LimitedWrite>& info) { return std::string(info.param.name); });

// A question's reader that stops reading (head) ends the answer quietly,
// status 0: a long --values walk stops at its first write, with no line.
TEST(QuestionToAClosedPipe, EndsQuietlyWithStatus0) {
    // Each list needs at least two words, because the failure messages below read args[1].
    const std::vector<std::vector<std::string>> questions = {
        {"--values", "1", "2^62"}, {"--values", "1", "2^40", "--format", "json"}, {"--is-member", "5"},
        {"--range", "1", "100"},   {"--nth", "100"}};
    for (const std::vector<std::string>& args : questions) {
        ScratchDir dir;
        // The name and message stay empty, since run_limited reads only args, out and file_size.
        const ProgramRun r = run_limited(dir.path(), LimitedWrite{"", args, Stdout::unread_pipe, RLIM_INFINITY, ""});
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        EXPECT_EQ(r.err, "") << args[0] << " " << args[1];
    }
}

// prefix4free's own report of levels 2 to 26, from a run in a fresh
// directory stopped once level 26 is printed.
const std::string& program_report_to_26() {
    // The lambda runs on the first call and later calls share its result, so the reference program
    // is run once per test process. If it throws, the static stays uninitialised and the next call
    // tries again.
    static const std::string report = [] {
        ScratchDir dir;
        testing_support::RunOptions opt;
        opt.dir = dir.path();
        opt.stop_after_level = 26;
        testing_support::RunResult r = testing_support::run_program(program_binary, opt);
        // Levels 2 to 26 are 25 levels, 25 * 143 = 3575 bytes. The program may have printed more
        // before it was stopped, so a longer output is cut to that length and only a shorter one
        // is an error.
        if (r.out.size() < 25 * report_bytes) throw std::runtime_error("prefix4free stopped early: " + r.err);
        return r.out.substr(0, 25 * report_bytes);
    }();
    return report;
}

// The counting options of the shard and merge tests: CI runs them once more
// with PREFIX4FREE_COUNT_KERNEL=portable, so that the portable kernel is seen
// end to end on a processor where auto picks another.
std::vector<std::string> with_kernel(std::vector<std::string> args) {
    // Without the variable the arguments come back unchanged. Callers must not name a kernel
    // themselves, since the counter refuses --kernel given twice.
    if (const char* kernel = std::getenv("PREFIX4FREE_COUNT_KERNEL")) {
        args.push_back("--kernel");
        args.push_back(kernel);
    }
    return args;
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// a later run opens it. Binary mode keeps the bytes of a partial result as they were printed.
void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CountProgram, ReportMatchesPrefix4freeForEveryThreadCount) {
    const std::vector<std::vector<std::string>> runs = {
        {"--levels", "26"}, {"--levels", "26", "--threads", "1"}, {"--levels=26", "--threads=2"},
        {"--threads", "3", "--levels", "26"}, {"--levels", "26", "--threads", "64"},
    };
    for (const auto& args : runs) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0) << args.back();
        EXPECT_EQ(r.err, "");  // and no status line when stderr is no terminal
        // Compared inside EXPECT_TRUE so that a mismatch prints one short line and not two reports
        // of 3575 bytes.
        EXPECT_TRUE(r.out == program_report_to_26()) << "report differs with " << args.back();
    }
}

TEST(CountProgram, MergedShardsGiveTheUnshardedReport) {
    // One shard is the plain count in the form of a partial result, the smallest merge there is.
    for (int shards : {1, 2, 5, 40}) {
        ScratchDir dir;
        std::vector<std::string> merge = {"--merge"};
        // Runs from the last shard to the first, so that --merge gets its files in descending
        // order, for 5 shards 4/5 down to 0/5, and cannot rely on getting shard 0 first.
        for (int s = shards - 1; s >= 0; --s) {
            const ProgramRun r = run_count(with_kernel(
                {"--levels", "26", "--threads", "2", "--shard", std::to_string(s) + "/" + std::to_string(shards)}));
            // Stops the test here, as merging a part that failed would only add errors that hide
            // the first one.
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string path = dir / ("part-" + std::to_string(s));
            write_text_file(path, r.out);
            merge.push_back(path);
        }
        const ProgramRun r = run_count(merge);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == program_report_to_26()) << shards << " shards";
    }
}

// What --merge says of any option but --format.
const std::string merge_takes_no_counting_options =
    "--merge takes no counting options, only files, --require-double-check and --format (see --help)";

// The first test asks that err start with the program's name. The second asks that the first line
// feed be the last character, which rules out both a second line and an unfinished one. An empty
// err fails the first test, so size() - 1 is not reached with size 0.
bool is_one_line_message(const std::string& err) {
    return err.rfind("prefix4free-count: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

TEST(CountProgram, IncompleteOrMismatchedShardsAreRefused) {
    ScratchDir dir;
    // Counts one shard, saves it and returns its path. The slash of the shard cannot stand in a
    // file name, so level 20 and shard "0/3" give "part-20-0-3".
    auto part = [&](const std::string& levels, const std::string& shard) {
        const std::string path = dir / ("part-" + levels + "-" + shard.substr(0, shard.find('/')) + "-" +
                                        shard.substr(shard.find('/') + 1));
        write_text_file(path, run_count(with_kernel({"--levels", levels, "--shard", shard})).out);
        return path;
    };
    const std::string a = part("20", "0/3"), b = part("20", "1/3"), c = part("20", "2/3");
    const std::string other_level = part("21", "2/3"), other_count = part("20", "1/2");
    write_text_file(dir / "empty", "");
    write_text_file(dir / "report", run_count({"--levels", "20"}).out);
    // In order: a shard left out, one given twice in place of another, one too many, one of
    // another level, one of another split, then a missing file, an empty one, a finished report
    // and a directory. {a, b, b} has the right number of files, so a merge that merely counted
    // them would take it.
    const std::vector<std::vector<std::string>> refused = {
        {a, b}, {a, b, b}, {a, b, c, c}, {a, b, other_level}, {a, other_count, c},
        {a, b, c, dir / "missing"}, {a, b, dir / "empty"}, {a, b, dir / "report"}, {a, b, dir.path()},
    };
    for (const auto& files : refused) {
        std::vector<std::string> args = {"--merge"};
        args.insert(args.end(), files.begin(), files.end());
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 2) << files.back();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    }
    // The same three parts are accepted as a full set, in yet another order, which shows that the
    // refusals above come from the combinations and not from the parts.
    EXPECT_EQ(run_count({"--merge", c, a, b}).status, 0);
}

// The time left is foretold from the share done at a steady rate of nodes,
// so the share must track the nodes: from a tenth of the way in, the nodes
// foretold for the whole count stay within a few percent of the real total,
// although the first subtrees are empty and the sizes vary widely.
TEST(CountProgress, ShareDoneTracksTheNodesCounted) {
    const int last = 32;
    const int split = default_split_level(last);
    const UpperLevels top = walk_upper_levels(split, last);
    Progress progress;
    progress.subtrees = top.roots.size();
    // A subtree's share of the work is the number of bits set in its root's mask, known before the
    // subtree is walked. The test checks how well that estimate follows the nodes really counted.
    for (std::uint64_t mask : top.roots) progress.work += std::uint64_t(std::popcount(mask));
    const auto walker = make_subtree_walker(reference_kernel, split, last);
    std::vector<std::uint64_t> nodes(top.roots.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < top.roots.size(); ++i) {
        // Starts from zero for each subtree, so that nodes[i] is the sum over the levels of that
        // subtree alone.
        LevelCounts c{};
        walker->walk(subtree_count(split) + i, top.roots[i], c);
        for (std::uint64_t n : c) nodes[i] += n;
        total += nodes[i];
    }
    // The second pass replays the count subtree by subtree. It needs the true total, which is why
    // the nodes were gathered in a pass of their own.
    std::uint64_t done = 0;
    double worst = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        done += nodes[i];
        progress.work_done += std::uint64_t(std::popcount(top.roots[i]));
        // Skips the steps before a tenth of the nodes is done, where the forecast is not held to
        // the bound. Both sums must be brought up to date first, so that they describe the same
        // moment when they are compared.
        if (10 * done < total) continue;
        // With 300 nodes done at a share of 0.25, the forecast is 1200 nodes; against a real total
        // of 1000 that is an error of 0.2.
        const double foretold = double(done) / done_fraction(progress);
        worst = std::max(worst, std::abs(foretold / double(total) - 1));
    }
    // The bound holds for the worst moment and not for the average, so a single bad stretch in the
    // middle of the count fails the test.
    EXPECT_LT(worst, 0.05);
}

TEST(CountProgram, EveryKernelGivesTheReportOfPrefix4free) {
    for (Kernel k : kernels_here()) {
        const std::string name = kernel_name(k);
        // Gives the kernel once as a separate word and once after an equals sign, the second time
        // with several threads.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--levels", "26", "--kernel", name}, {"--kernel=" + name, "--threads", "3", "--levels=26"}}) {
            const ProgramRun r = run_count(args);
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            EXPECT_TRUE(r.out == program_report_to_26()) << "report differs with kernel " << name;
        }
    }
    // Names the kernels left out, so that a pass on this processor is not taken for a test of
    // them.
    for (Kernel k : all_kernels())
        if (!kernel_runs_here(k)) std::cout << "kernel " << kernel_name(k) << " not run: this processor lacks it\n";
}

TEST(CountProgram, KernelsThisProcessorCannotRunAreRefusedWithTheList) {
    // Kernel names are matched exactly, capitals included, and an empty name is refused like an
    // unknown one.
    std::vector<std::vector<std::string>> cases = {
        {"--kernel", "bogus"}, {"--kernel=AVX2"}, {"--kernel="}, {"--levels", "9", "--kernel", ""},
    };
    // Adds the kernels that exist but cannot run here; on a processor that runs them all, nothing
    // is added.
    for (Kernel k : all_kernels())
        if (!kernel_runs_here(k)) cases.push_back({"--kernel", kernel_name(k)});
    for (const auto& args : cases) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
        EXPECT_NE(r.err.find("runs " + kernels_here_text() + "\n"), std::string::npos) << r.err;
        // Takes the kernel's name from either spelling. In "--kernel=AVX2" the equals sign is at
        // 8, so the name starts at 9; in "bogus" find gives npos, and npos + 1 wraps to 0, which
        // keeps the whole word.
        const std::optional<Kernel> named = kernel_named(args.back().substr(args.back().find('=') + 1));
        // A known kernel must also be refused with what it needs; for an unknown name there is
        // nothing of the kind to say.
        if (named && !kernel_runs_here(*named)) {
            EXPECT_NE(r.err.find("(it needs " + kernel_needs(*named) + ")"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(run_count({"--kernel"}).status, 2);
    // The kernel named is a valid one, so the refusal is about its use with --merge. The message
    // speaks of the options and not of f, a file this test does not make.
    EXPECT_NE(run_count({"--merge", "f", "--kernel", kernel_name(reference_kernel)})
                  .err.find(merge_takes_no_counting_options),
              std::string::npos);
}

TEST(CountProgram, HelpListsTheKernelsAndVersionNamesTheChosenOne) {
    const ProgramRun help = run_count({"--help"});
    for (Kernel k : kernels_here()) EXPECT_NE(help.out.find(kernel_name(k)), std::string::npos) << kernel_name(k);
    EXPECT_NE(help.out.find("--kernel NAME"), std::string::npos);
    EXPECT_NE(help.out.find("\n       prefix4free-count --list-kernels | --help | --version\n"), std::string::npos);
    // Built from config::max_threads, so the help has to follow that constant. The row
    // ThreadsAboveTheMost further down spells out 4097 and 4096 by hand and must be changed along
    // with it.
    EXPECT_NE(help.out.find("--threads N    worker threads, 1 to " + std::to_string(config::max_threads) + " "),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--progress SECONDS"), std::string::npos);
    EXPECT_NE(help.out.find(kernels_here_text()), std::string::npos);
    const ProgramRun version = run_count({"--version"});
    // No --kernel is given, so the version must name the kernel picked by default, the fastest
    // that runs here.
    EXPECT_NE(version.out.find(std::string("(kernel ") + kernel_name(fastest_kernel()) + ")\n"), std::string::npos)
        << version.out;
}

// One line per row of the table, in its order: the name, whether it runs
// here, what it needs; like --help, it wins wherever it stands.
TEST(CountProgram, ListKernelsSaysWhatEachNeedsAndWhetherItRunsHere) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--list-kernels"}, {"--levels", "9", "--list-kernels"}, {"--list-kernels", "--kernel", "bogus"}}) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_EQ(r.err, "");
        std::istringstream lines(r.out);
        for (Kernel k : all_kernels()) {
            std::string line, name, first, second;
            ASSERT_TRUE(std::getline(lines, line)) << "no line for kernel " << kernel_name(k) << " in\n" << r.out;
            std::istringstream fields(line);
            // Both verdicts, "runs here" and "cannot run", are two words, so two reads take either
            // one. What is left after the padding is the need, which may itself contain spaces.
            fields >> name >> first >> second;
            std::string needs;
            std::getline(fields >> std::ws, needs);
            EXPECT_EQ(name, kernel_name(k)) << line;
            EXPECT_EQ(first + " " + second, kernel_runs_here(k) ? "runs here" : "cannot run") << line;
            EXPECT_EQ(needs, kernel_needs(k)) << line;
        }
        std::string extra;
        // A line left over would be a kernel listed twice or one that all_kernels does not know.
        EXPECT_FALSE(std::getline(lines, extra)) << "more lines than kernels: " << extra;
    }
}

// A bad command line: one line, status 2, and nothing on standard output.
struct BadArguments {
    const char* name;
    std::vector<std::string> args;
    std::string message = "";  // what the line says after "prefix4free-count: "; "": only its form is checked
};

void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class CountBadArguments : public testing::TestWithParam<BadArguments> {};

TEST_P(CountBadArguments, GetAOneLineMessageAndStatus2) {
    const BadArguments& c = GetParam();
    const ProgramRun r = run_count(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    if (!c.message.empty()) {
        EXPECT_EQ(r.err, "prefix4free-count: " + c.message + "\n");
    }
}

// Must stay below merge_takes_no_counting_options: both are set up at program start in the order
// they stand here, and rows copy that string. Where a row tries a limit, it sits just outside it:
// shards are numbered from 0, so 2/2 is one too high, and the seed 18446744073709551616 is 2^64,
// one more than the largest allowed. Repeating an option is refused even with the same value.
const BadArguments bad_arguments[] = {
    {"UnknownLongOption", {"--bogus"}, "unknown option '--bogus' (see --help)"},
    {"UnknownShortOption", {"-x"}, "unknown option '-x' (see --help)"},
    {"NegativeNumberIsAnArgument", {"--levels", "20", "-1"}, "unexpected argument '-1' (see --help)"},
    {"StrayArgument", {"stray"}, "unexpected argument 'stray' (see --help)"},
    {"StrayArgumentAfterACount", {"--levels", "5", "f"}, "unexpected argument 'f' (see --help)"},
    {"LevelsWithoutValue", {"--levels"}},
    {"LevelsBelow2", {"--levels", "1"}},
    {"LevelsAbove63", {"--levels", "64"}},
    {"LevelsNotANumber", {"--levels", "4x"}},
    {"LevelsNegative", {"--levels", "-5"}},
    {"LevelsEmpty", {"--levels", ""}},
    {"ThreadsZero", {"--threads", "0"}},
    {"ThreadsNotANumber", {"--threads", "x"}},
    {"ThreadsBeyond64Bits", {"--threads", "99999999999999999999999"}},
    {"ThreadsAboveTheMost", {"--threads", "4097"}, "--threads: '4097' is not a thread count from 1 to 4096"},
    {"ShardIAtN", {"--shard", "2/2"}},
    {"ShardOfNone", {"--shard", "0/0"}},
    {"ShardWithoutSlash", {"--shard", "1"}},
    {"ShardNotNumbers", {"--shard", "a/b"}},
    {"MergeWithoutFiles", {"--merge"}},
    {"MergeAfterACountOption", {"--levels", "5", "--merge", "f"}, merge_takes_no_counting_options},
    {"MergeBeforeACountOption", {"--merge", "f", "--levels", "5"}, merge_takes_no_counting_options},
    {"MergeWithProgress", {"--merge", "f", "--progress", "5"}, merge_takes_no_counting_options},
    {"MergeEqualsFileOfNoPart", {"--merge=f"}},
    {"LevelsTwice", {"--levels", "30", "--levels", "31"}, "--levels given twice (see --help)"},
    {"LevelsTwiceTheSame", {"--levels=30", "--levels", "30"}, "--levels given twice (see --help)"},
    {"ThreadsTwice", {"--threads", "2", "--levels", "9", "--threads", "3"}, "--threads given twice (see --help)"},
    {"KernelTwice", {"--kernel", "portable", "--kernel", "portable"}, "--kernel given twice (see --help)"},
    {"ShardTwice", {"--shard", "0/2", "--shard", "1/2"}, "--shard given twice (see --help)"},
    {"HelpWithAValue", {"--help=x"}, "--help takes no value (see --help)"},
    {"VersionWithAValue", {"--version=2"}, "--version takes no value (see --help)"},
    {"ListKernelsWithAValue", {"--list-kernels=all"}, "--list-kernels takes no value (see --help)"},
    // A control character in a value quoted is shown by its escape: still one line.
    {"KernelWithALineFeed", {"--kernel", "avx2\nx"},
     "--kernel: 'avx2\\nx' is not a kernel; this processor runs " + prefix4free::counter::kernels_here_text()},
    {"FormatWithControlCharacters", {"--format", "json\t\x01"},
     "--format: 'json\\t\\x01' is not a format; the formats are " + prefix4free::count_app::output_format_names()},
    {"CheckpointTwice", {"--checkpoint", "a", "--checkpoint", "b"}, "--checkpoint given twice (see --help)"},
    {"CheckpointEveryTwice", {"--checkpoint", "a", "--checkpoint-every", "1", "--checkpoint-every", "2"},
     "--checkpoint-every given twice (see --help)"},
    {"DoubleCheckTwice", {"--double-check", "--double-check"}, "--double-check given twice (see --help)"},
    {"FormatTwice", {"--format", "json", "--format", "table"}, "--format given twice (see --help)"},
    {"MergeTwice", {"--merge", "a", "--merge", "b"}, "--merge given twice (see --help)"},
    {"ProgressTwice", {"--progress", "1", "--progress", "2"}, "--progress given twice (see --help)"},
    {"ProgressWithoutValue", {"--progress"}, "--progress needs a value"},
    {"ProgressZero", {"--progress", "0"}, "--progress: '0' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressNegative", {"--progress", "-1"}, "--progress: '-1' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressBelowTheLeast", {"--progress=0.009"},
     "--progress: '0.009' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressAboveTheMost", {"--progress", "1000000000.5"},
     "--progress: '1000000000.5' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressWithExponent", {"--progress", "1e3"},
     "--progress: '1e3' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressNotANumber", {"--progress", "soon"},
     "--progress: 'soon' is not a number of seconds from 0.01 to 1000000000"},
    {"CheckpointEveryBelowTheLeast", {"--checkpoint", "a", "--checkpoint-every", "0.0009"},
     "--checkpoint-every: '0.0009' is not a number of seconds from 0.001 to 1000000000"},
    {"SampleCheckOfNone", {"--sample-check", "0"},
     "--sample-check: '0' is not a number of subtrees from 1 to 1000000000"},
    {"SampleCheckNotANumber", {"--sample-check", "some"},
     "--sample-check: 'some' is not a number of subtrees from 1 to 1000000000"},
    {"SampleCheckAboveTheMost", {"--sample-check", "1000000001"},
     "--sample-check: '1000000001' is not a number of subtrees from 1 to 1000000000"},
    {"SampleCheckTwice", {"--sample-check", "1", "--sample-check", "2"}, "--sample-check given twice (see --help)"},
    {"SampleSeedWithoutSampleCheck", {"--levels", "20", "--sample-seed", "5"}, "--sample-seed needs --sample-check"},
    {"SampleSeedBeyond64Bits", {"--sample-check", "1", "--sample-seed", "18446744073709551616"},
     "--sample-seed: '18446744073709551616' is not a seed from 0 to 2^64-1"},
    {"SampleWithoutVerify", {"--levels", "20", "--sample", "3"},
     "--sample goes with --verify; a count takes --sample-check"},
    {"VerifyWithoutPart", {"--verify"}, "--verify needs one partial result"},
    {"VerifyOfTwoParts", {"--verify", "a", "b"}, "--verify needs one partial result"},
    {"VerifyWithACountOption", {"--verify", "a", "--levels", "20"},
     "--verify takes only a partial result, --threads, --sample-seed and --sample (see --help)"},
    {"VerifySeedWithoutSample", {"--verify", "a", "--sample-seed", "1"}, "--sample-seed needs --sample"},
    {"VerifyOfNone", {"--verify", "a", "--sample", "0"},
     "--sample: '0' is not a number of subtrees from 1 to 1000000000"},
    {"VerifyAndMerge", {"--verify", "a", "--merge", "b"}, "--merge and --verify do not go together"},
    {"RequireDoubleCheckWithoutMerge", {"--levels", "20", "--require-double-check"},
     "--require-double-check goes with --merge"},
    {"RequireDoubleCheckWithAValue", {"--merge", "a", "--require-double-check=yes"},
     "--require-double-check takes no value"},
};
INSTANTIATE_TEST_SUITE_P(CountProgram, CountBadArguments, testing::ValuesIn(bad_arguments),
                         [](const testing::TestParamInfo<BadArguments>& info) { return std::string(info.param.name); });

// Either end of a seconds option's range, as its message prints it, is taken.
TEST(CountProgram, SecondsOptionsTakeBothEndsOfTheirRange) {
    // The last value is the upper end written with decimals. It is taken because it equals the
    // end, whereas 1000000000.5 in the table above is over it.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--progress", "0.01"}, {"--progress=1000000000"}, {"--progress", "1000000000.000"}}) {
        std::vector<std::string> count = {"--levels", "9"};
        count.insert(count.end(), args.begin(), args.end());
        const ProgramRun r = run_count(count);
        EXPECT_EQ(r.status, 0) << args.back() << ": " << r.err;
        // Levels 2 to 9 are 8 levels, so a full report is 8 * 143 = 1144 bytes.
        EXPECT_EQ(r.out.size(), 8 * report_bytes) << args.back();
    }
}

TEST(CountProgram, OptionsMeanTheSameInAnyOrder) {
    ScratchDir dir;
    const std::string part = dir / "part";
    // Shard 0/1 is the whole count as a partial result, so merging this one file must give the
    // plain report of level 12.
    write_text_file(part, run_count({"--levels", "12", "--shard", "0/1"}).out);
    const std::string report = run_count({"--levels", "12"}).out;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--merge", part}, {part, "--merge"}, {"--merge=" + part}}) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, report) << args[0];
    }
    // The same conflict is given in both orders and the messages are compared with each other, so
    // that neither order gets an error of its own.
    const ProgramRun before = run_count({"--levels", "5", "--merge", part});
    const ProgramRun after = run_count({"--merge", part, "--levels", "5"});
    EXPECT_EQ(before.err, after.err);
    EXPECT_NE(after.err.find(merge_takes_no_counting_options), std::string::npos) << after.err;
    EXPECT_EQ(run_count({"--threads=3", "--levels=12"}).out, run_count({"--levels", "12", "--threads", "3"}).out);
}

TEST(CountProgram, HelpAndVersionGoToStandardOutput) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--levels", "9", "--help"}}) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 can match only at the very start, so the usage line has to come
        // first.
        EXPECT_EQ(r.out.rfind("Usage: prefix4free-count", 0), 0u) << r.out;
    }
    const ProgramRun r = run_count({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("prefix4free-count ", 0), 0u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

// The true passed to run_count puts standard error on a terminal, without which no status line is
// written. Standard output is still captured apart, so the report can be measured on its own.
TEST(CountProgram, StatusLineOnATerminalIsErasedBeforeTheReport) {
    // Long enough for a few refreshes even on a fast machine: the portable
    // kernel runs at the same speed on every processor.
    const ProgramRun r = run_count({"--levels", "34", "--threads", "1", "--kernel", kernel_name(reference_kernel)}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("subtrees "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" nodes/s"), std::string::npos);
    // Erased: the last thing written is blanks between carriage returns.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\r');
    // Looks for the carriage return before the last one. If err has 100 characters, the last is at
    // 99 and the search goes down from 98; with a hit at 20, the first character from 21 on that
    // is not a blank must be the one at 99, so nothing but blanks lies between.
    const std::size_t before = r.err.find_last_of('\r', r.err.size() - 2);
    ASSERT_NE(before, std::string::npos);
    EXPECT_EQ(r.err.find_first_not_of(' ', before + 1), r.err.size() - 1);
    // Levels 2 to 34 are 33 levels, 33 * 143 = 4719 bytes, so the status line has put nothing into
    // the report.
    EXPECT_EQ(r.out.size(), 33 * report_bytes);
}

}  // namespace
