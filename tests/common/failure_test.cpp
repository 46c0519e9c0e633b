// SPDX-License-Identifier: BSD-2-Clause
// run_main, the one place where both programs turn what their work threw
// into a line on standard error and an exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/failure.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using testing_support::read_file;
using testing_support::ScratchDir;

namespace {

// Sends file descriptor 2 to a file while it lives, then puts it back.
class StderrToFile {
public:
    // dup keeps a second descriptor for the original standard error, since dup2 below makes
    // descriptor 2 the file. The file's own descriptor is then closed, and descriptor 2 alone
    // holds it open.
    explicit StderrToFile(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || fd < 0) throw std::runtime_error("cannot redirect standard error");
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // dup2 puts the original back on descriptor 2 and thereby closes the file. Only then is the
    // saved duplicate spare and closed.
    ~StderrToFile() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time, when that number may
    // already belong to another file.
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_;
};

struct Outcome {
    int status;
    std::string error;  // all that went to standard error
};

// Runs body under run_main with standard error captured. The scratch directory is declared first,
// so it outlives both the capture and the reading of the file.
Outcome run_captured(const std::function<void()>& body) {
    ScratchDir dir;
    // Declared outside the block because the capture must end before the file is read, while the
    // status is still needed after it.
    int status;
    {
        // Lives for this block only: once it ends, the test's own messages reach the real standard
        // error again.
        StderrToFile capture(dir / "stderr");
        status = run_main("prog", body);
    }
    return {status, read_file(dir / "stderr")};
}

// One thing to throw and all that must come of it. The expected error holds the "prog: " prefix
// and the final newline, and is empty when nothing is to be printed.
struct Case {
    const char* name;
    std::function<void()> body;
    int status;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a Case
// would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The standard library's wording for an error code differs between implementations, so the
// expected lines take it from the very object that is thrown.
std::string what_of(const std::exception& e) { return e.what(); }

// Of the same type as no_thread but with another code: this one must end as an internal error with
// status 4, no_thread as a lack of resources with status 1. So the code decides, not the type.
// These objects stand above the table because its initializers read their messages, and
// initialization within a file runs from top to bottom.
const std::system_error deadlock(std::make_error_code(std::errc::resource_deadlock_would_occur), "join");
const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
const std::future_error broken(std::future_errc::broken_promise);

// Status 1 is for memory or resources running out and 4 for internal errors, among them anything
// thrown that is not foreseen. A Failure brings its own status, even 1, and its text gets only the
// program's name in front.
const std::vector<Case> cases = {
    {"NothingThrown", [] {}, 0, ""},
    {"InternalError", [] { throw InternalError("no kernel 9"); }, 4, "prog: internal error: no kernel 9\n"},
    {"InternalErrorHelper", [] { internal_error("resumed a count of another shard"); }, 4,
     "prog: internal error: resumed a count of another shard\n"},
    {"FileFailureKeepsItsStatus", [] { throw Failure("prev.txt: cannot open: No such file", exit_file_error); }, 2,
     "prog: prev.txt: cannot open: No such file\n"},
    {"DisagreementKeepsItsStatus", [] { throw Failure("--double-check: they differ", 3); }, 3,
     "prog: --double-check: they differ\n"},
    {"FailureOfMemoryKeepsItsStatus", [] { throw Failure("expand_level: Error allocating", exit_out_of_memory); },
     1, "prog: expand_level: Error allocating\n"},
    {"BadAlloc", [] { throw std::bad_alloc(); }, 1, "prog: out of memory\n"},
    {"NoThreadForLackOfResources", [] { throw no_thread; }, 1, "prog: out of resources: " + what_of(no_thread) + "\n"},
    {"StandardLogicError", [] { throw std::logic_error("broken invariant"); }, 4,
     "prog: internal error: broken invariant\n"},
    {"StandardOutOfRange", [] { throw std::out_of_range("index 7"); }, 4, "prog: internal error: index 7\n"},
    {"FutureErrorIsALogicError", [] { throw broken; }, 4, "prog: internal error: " + what_of(broken) + "\n"},
    {"SystemErrorOtherThanResources", [] { throw deadlock; }, 4,
     "prog: internal error: " + what_of(deadlock) + "\n"},
    {"RuntimeErrorOtherThanFailure", [] { throw std::runtime_error("stray"); }, 4,
     "prog: internal error: stray\n"},
    {"NotAStandardException", [] { throw 42; }, 4, "prog: internal error: an exception of unknown type\n"},
    // A quoted argument's control characters are shown by their escapes.
    {"FailureQuotingALineFeed", [] { throw Failure("--levels: '1\n2\t\x01\x7f' is not a level", 2); }, 2,
     "prog: --levels: '1\\n2\\t\\x01\\x7f' is not a level\n"},
    {"InternalErrorQuotingACarriageReturn", [] { throw InternalError("no kernel 'a\rb'"); }, 4,
     "prog: internal error: no kernel 'a\\rb'\n"},
};

class RunMain : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(RunMain, GivesTheStatusAndOneLine) {
    const Outcome out = run_captured(GetParam().body);
    EXPECT_EQ(out.status, GetParam().status);
    // Compared whole, not searched, so a second line, a missing newline or a stray word fails too.
    EXPECT_EQ(out.error, GetParam().error);
}

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Exit, RunMain, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The handlers that report a user's error and save a checkpoint catch
// Failure: an internal error must pass them by.
TEST(InternalError, IsNoFailureAndSaysWhatItIs) {
    bool taken_for_failure = false;
    std::string what;
    try {
        try {
            internal_error("no sve walk for 3 words");
        } catch (const Failure&) {
            // Reached only if the error could be caught as a Failure. It would then stop here, and
            // the outer handler would leave what empty.
            taken_for_failure = true;
        }
    } catch (const InternalError& e) {
        what = e.what();
    }
    EXPECT_FALSE(taken_for_failure);
    // The words "internal error: " are already in what() here, though internal_error was given
    // only the text after them.
    EXPECT_EQ(what, "internal error: no sve walk for 3 words");
}
