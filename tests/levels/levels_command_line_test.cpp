// SPDX-License-Identifier: BSD-2-Clause
// The command line of the built program: --help and --version print and
// touch no file, any other argument and a bad --levels or --threads are refused wherever
// they stand (beside --help too), each in a fresh directory that must stay
// empty.

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "test_support.hpp"

using namespace testing_support;

namespace {

// Runs the built program once for each row of a table of argument lists and checks its exit
// status, both output streams and the directory it ran in. A row carries the arguments and the
// kind of answer expected. The one parameterized test runs the binary in a new scratch directory,
// lists what is left there, then lets the expected kind choose the exact text to compare. The
// strings below are shared by those comparisons and are never changed.
const std::string binary = PREFIX4FREE_BINARY;
// The std::string at the front makes each + a string concatenation; two plain character pointers
// cannot be added.
const std::string version_line = std::string("prefix4free ") + PREFIX4FREE_VERSION + "\n";
// Starts with the quote that closes the refused argument, so the text before it must end with the
// opening one.
const std::string refusal_end = "'; see prefix4free --help\n";

// Each value selects one case of the switch in the test. The "twice" kinds stand apart because
// their messages quote no value and so need nothing more from the row.
enum class Prints { help, version, refusal, levels_refusal, levels_twice, threads_refusal, threads_twice };

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    Prints prints;
    // An index into args, counted from 0. With {"--help", "--bogus"} and 1, the message must name
    // --bogus. Rows that leave it out expect the first argument to be named, as {"prev.txt",
    // "array.txt"} does with prev.txt.
    std::size_t refused = 0;  // the argument a refusal names
    // Carries its own leading space or colon, since it is joined directly to the option name. "
    // needs" gives "--levels needs a level from 2 to 63", and ": '64' is not" gives "--levels:
    // '64' is not a level from 2 to 63". Threads rows use the same field after "--threads".
    const char* levels_error = "";  // a levels or threads refusal's message, after "prefix4free: --levels"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase. Without it a failure would show the row as raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Gives the names in whatever order readdir yields them, which does not matter for a comparison
// with an empty list. A directory that cannot be opened gives an empty list too.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            // Copied at once, because a later readdir on the same stream may overwrite the entry.
            const std::string n = e->d_name;
            // Even an empty directory can list these two. Other names with a leading dot are kept,
            // so a left-over .prefix4free.lock counts as a touched file.
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

}  // namespace

TEST_P(Arguments, AnswerWithoutTouchingAFile) {
    const ArgumentCase& c = GetParam();
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = c.args;
    // A run that starts by mistake is cut short, long before level 28, and
    // then fails below.
    opt.timeout_seconds = 3;
    RunResult r = run_program(binary, opt);
    // Stands before the switch so that it holds for every kind of answer, and does not end the
    // test, so a failure here still lets the output be compared.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
    // There is no default: a new kind without a case here would have only its directory checked.
    switch (c.prints) {
    case Prints::help:
        EXPECT_EQ(r.status, 0);
        // rfind with start position 0 can match only at the very beginning, so 0 means that the
        // output opens with this usage line.
        EXPECT_EQ(r.out.rfind("Usage: prefix4free [--levels N] [--threads N]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
        // The trailing blank matters: in the usage line N is followed by a bracket, so only a
        // separate description of the option can match. The threads check below works the same
        // way.
        EXPECT_NE(r.out.find("--levels N "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--threads N "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        break;
    case Prints::version:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, version_line);
        EXPECT_EQ(r.err, "");
        break;
    case Prints::refusal:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // at() throws on an index outside args, so a wrong row fails its test instead of reading
        // past the end. An empty argument is expected to appear as two quotes with nothing between
        // them.
        EXPECT_EQ(r.err, "prefix4free: unknown argument '" + c.args.at(c.refused) + refusal_end);
        break;
    case Prints::levels_refusal:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("prefix4free: --levels") + c.levels_error + " a level from 2 to 63 (see --help)\n");
        break;
    case Prints::levels_twice:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "prefix4free: --levels given twice (see --help)\n");
        break;
    case Prints::threads_refusal:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("prefix4free: --threads") + c.levels_error + " a thread count from 1 to 4096 (see --help)\n");
        break;
    case Prints::threads_twice:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "prefix4free: --threads given twice (see --help)\n");
        break;
    }
}

// The rows also fix which answer wins. Help beats version in either company, but a bad argument
// beats both, and a bad value is reported ahead of a repeated option. An option takes the next
// argument as its value even if that looks like an option, so "--levels --help" refuses '--help'.
// The numbers sit at the edges: 1 and 64 around 2 to 63, 0 and 4097 around 1 to 4096.
// 18446744073709551618 is 2^64 + 2, which would wrap to the valid level 2 in unsigned 64-bit
// arithmetic. Names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    ::testing::Values(ArgumentCase{"Help", {"--help"}, Prints::help},
                      ArgumentCase{"ShortHelp", {"-h"}, Prints::help},
                      ArgumentCase{"HelpTwice", {"--help", "-h"}, Prints::help},
                      ArgumentCase{"HelpWinsOverVersion", {"--version", "--help"}, Prints::help},
                      ArgumentCase{"HelpAfterAnUnknownArgument", {"--frob", "--help"}, Prints::refusal, 0},
                      ArgumentCase{"HelpBeforeAnUnknownArgument", {"--help", "--bogus"}, Prints::refusal, 1},
                      ArgumentCase{"ShortHelpBeforeAWord", {"-h", "now"}, Prints::refusal, 1},
                      ArgumentCase{"Version", {"--version"}, Prints::version},
                      ArgumentCase{"VersionBeforeAWord", {"--version", "now"}, Prints::refusal, 1},
                      ArgumentCase{"VersionAfterAnUnknownOption", {"--frob", "--version"}, Prints::refusal, 0},
                      ArgumentCase{"UnknownOption", {"--frob"}, Prints::refusal},
                      ArgumentCase{"HelpMisspelt", {"--hlep"}, Prints::refusal},
                      ArgumentCase{"ALevelNumber", {"30"}, Prints::refusal},
                      ArgumentCase{"TwoWords", {"prev.txt", "array.txt"}, Prints::refusal},
                      ArgumentCase{"AnEmptyArgument", {""}, Prints::refusal},
                      ArgumentCase{"EndOfOptions", {"--"}, Prints::refusal},
                      ArgumentCase{"HelpBesideLevels", {"--levels", "12", "--help"}, Prints::help},
                      ArgumentCase{"VersionBesideLevels", {"--levels=12", "--version"}, Prints::version},
                      ArgumentCase{"LevelsAfterAWord", {"now", "--levels", "12"}, Prints::refusal},
                      ArgumentCase{"LevelsWithoutAValue", {"--levels"}, Prints::levels_refusal, 0, " needs"},
                      ArgumentCase{"LevelsEmpty", {"--levels="}, Prints::levels_refusal, 0, ": '' is not"},
                      ArgumentCase{"LevelsOne", {"--levels", "1"}, Prints::levels_refusal, 0, ": '1' is not"},
                      ArgumentCase{"LevelsZero", {"--levels=0"}, Prints::levels_refusal, 0, ": '0' is not"},
                      ArgumentCase{"LevelsSixtyFour", {"--levels", "64"}, Prints::levels_refusal, 0, ": '64' is not"},
                      ArgumentCase{"LevelsBeyond64Bits", {"--levels", "18446744073709551618"},
                                   Prints::levels_refusal, 0, ": '18446744073709551618' is not"},
                      ArgumentCase{"LevelsSigned", {"--levels", "+12"}, Prints::levels_refusal, 0, ": '+12' is not"},
                      ArgumentCase{"LevelsNegative", {"--levels=-3"}, Prints::levels_refusal, 0, ": '-3' is not"},
                      ArgumentCase{"LevelsWithBlanks", {"--levels", " 12"}, Prints::levels_refusal, 0, ": ' 12' is not"},
                      ArgumentCase{"LevelsNotANumber", {"--levels", "all"}, Prints::levels_refusal, 0, ": 'all' is not"},
                      ArgumentCase{"LevelsTakesNoOption", {"--levels", "--help"}, Prints::levels_refusal, 0,
                                   ": '--help' is not"},
                      ArgumentCase{"BadLevelsBesideHelp", {"--help", "--levels", "99"}, Prints::levels_refusal, 0,
                                   ": '99' is not"},
                      ArgumentCase{"BadLevelsBeforeAGoodOne", {"--levels=x", "--levels", "12"},
                                   Prints::levels_refusal, 0, ": 'x' is not"},
                      ArgumentCase{"LevelsAbbreviated", {"--level", "12"}, Prints::refusal},
                      ArgumentCase{"LevelsTwice", {"--levels", "20", "--levels=12"}, Prints::levels_twice},
                      ArgumentCase{"LevelsTwiceTheSame", {"--levels=12", "--levels", "12"}, Prints::levels_twice},
                      ArgumentCase{"LevelsTwiceBesideHelp", {"--help", "--levels", "12", "--levels", "13"},
                                   Prints::levels_twice},
                      ArgumentCase{"HelpBesideThreads", {"--threads", "2", "--help"}, Prints::help},
                      ArgumentCase{"VersionBesideThreads", {"--threads=2", "--levels", "12", "--version"},
                                   Prints::version},
                      ArgumentCase{"ThreadsWithoutAValue", {"--threads"}, Prints::threads_refusal, 0, " needs"},
                      ArgumentCase{"ThreadsEmpty", {"--threads="}, Prints::threads_refusal, 0, ": '' is not"},
                      ArgumentCase{"ThreadsZero", {"--threads", "0"}, Prints::threads_refusal, 0, ": '0' is not"},
                      ArgumentCase{"ThreadsAboveTheLimit", {"--threads=4097"}, Prints::threads_refusal, 0,
                                   ": '4097' is not"},
                      ArgumentCase{"ThreadsNegative", {"--threads", "-1"}, Prints::threads_refusal, 0, ": '-1' is not"},
                      ArgumentCase{"ThreadsNotANumber", {"--threads", "all"}, Prints::threads_refusal, 0,
                                   ": 'all' is not"},
                      ArgumentCase{"ThreadsTakesNoOption", {"--threads", "--levels", "12"}, Prints::threads_refusal, 0,
                                   ": '--levels' is not"},
                      ArgumentCase{"BadThreadsBesideHelp", {"--help", "--threads", "1.5"}, Prints::threads_refusal, 0,
                                   ": '1.5' is not"},
                      ArgumentCase{"ThreadsTwice", {"--threads", "2", "--threads=2"}, Prints::threads_twice},
                      ArgumentCase{"ThreadsAbbreviated", {"--thread", "2"}, Prints::refusal}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });
