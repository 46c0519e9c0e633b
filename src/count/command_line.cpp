// SPDX-License-Identifier: BSD-2-Clause
#include "count/command_line.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "common/decimal.hpp"
#include "common/task_pool.hpp"
#include "count/kernels/kernel.hpp"
#include "count/rejected_input.hpp"

#ifndef PREFIX4FREE_VERSION
// Turns the program's arguments into a CommandLine, or refuses them through reject_input with a
// message naming the option at fault. parse_command_line first looks for the options that win
// wherever they stand, then goes once through the arguments with an ArgumentReader, and the parse_
// functions check each value's form and range before it is stored. Which options were given is
// gathered in a CountOptionsSeen on the way, because whether they go together can be judged only
// after the last one is read; check_combination does that. The code relies on reject_input not
// returning: what follows a refusal uses values that would otherwise be unset.
#define PREFIX4FREE_VERSION "unknown"
#endif

namespace prefix4free::counter {

namespace {

// A cursor over the arguments that holds at most one "=value" between calls. Call next() for an
// argument, then value() at most once if that option takes one; has_value() must be asked before
// value(), which clears the answer.
class ArgumentReader {
public:
    // Skips argv[0], the program's name, so argc must be at least 1.
    ArgumentReader(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    // Callers ask this before next(), which indexes without a check of its own.
    bool done() const { return at_ == args_.size(); }

    // The next argument; an option's "=value" is kept for value().
    std::string next() {
        std::string arg = args_[at_++];
        // Drops a value that the previous option left unread, so that it cannot be taken for this
        // one's.
        pending_.clear();
        has_pending_ = false;
        std::size_t eq = arg.find('=');
        // Only arguments that begin with "--" are cut, so a file named a=b stays whole. The cut is
        // at the first '=': "--checkpoint=x=y" gives the option "--checkpoint" and the value
        // "x=y".
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            pending_ = arg.substr(eq + 1);
            has_pending_ = true;
            arg.resize(eq);
        }
        return arg;
    }

    // Gives the attached value if there is one, otherwise uses up the next argument, whatever it
    // looks like: in "--levels --threads 4" the value of --levels is "--threads", which
    // parse_levels then refuses.
    std::string value(const std::string& option) {
        if (has_pending_) {
            has_pending_ = false;
            // May be empty: "--levels=" counts as having a value, and it is left to the option's
            // parser to refuse it.
            return pending_;
        }
        if (done()) reject_input(option + " needs a value");
        return args_[at_++];
    }

    // Whether the option just read was given as --name=value.
    bool has_value() const { return has_pending_; }

private:
    std::vector<std::string> args_;
    std::size_t at_ = 0;
    std::string pending_;
    bool has_pending_ = false;
};

// The range is checked in 64 bits before the cast, so a huge number cannot wrap into a valid
// level.
int parse_levels(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 2 || v > std::uint64_t(config::max_level))
        reject_input("--levels: '" + text + "' is not a level from 2 to " + std::to_string(config::max_level));
    return int(v);
}

// Refuses 0 as well as anything above the limit; the limit also makes the cast to unsigned
// lossless.
unsigned parse_threads(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 1 || v > config::max_threads)
        reject_input("--threads: '" + text + "' is not a thread count from 1 to " +
                     std::to_string(config::max_threads));
    return unsigned(v);
}

// Tells an unknown name from a known kernel that this processor lacks the means to run, so that
// the second message can say what is needed.
Kernel parse_kernel(const std::string& text) {
    const std::optional<Kernel> kernel = kernel_named(text);
    if (!kernel) reject_input("--kernel: '" + text + "' is not a kernel; this processor runs " + kernels_here_text());
    if (!kernel_runs_here(*kernel))
        reject_input("--kernel: this processor cannot run '" + text + "' (it needs " + kernel_needs(*kernel) +
                     "); it runs " + kernels_here_text());
    return *kernel;
}

void parse_shard(const std::string& text, CountJob& job) {
    const std::size_t slash = text.find('/');
    std::uint64_t i, n;
    // The slash test must stay first: without a slash, slash + 1 wraps to 0 and the whole text
    // would be read as N.
    if (slash == std::string::npos || !parse_number(text.substr(0, slash), i) ||
        !parse_number(text.substr(slash + 1), n))
        reject_input("--shard: '" + text + "' is not I/N");
    if (n < 1 || i >= n) reject_input("--shard: '" + text + "' needs N >= 1 and 0 <= I < N");
    job.shard = i;
    job.shards = n;
}

// Nothing is returned after the last line, which is sound only because reject_input does not
// return.
CountMethod parse_method(const std::string& text) {
    if (text == "walk") return CountMethod::walk;
    if (text == method_name_blocks) return CountMethod::blocks;
    reject_input("--method: '" + text + "' is not a method; the methods are walk and blocks");
}

// Serves both --sample-check and --sample, hence the option's name as a parameter for the message.
// Refusing 0 lets check_combination read a sample_size of 0 as "not given".
std::uint64_t parse_sample_size(const std::string& option, const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 1 || v > config::max_sample_subtrees)
        reject_input(option + ": '" + text + "' is not a number of subtrees from 1 to " +
                     std::to_string(config::max_sample_subtrees));
    return v;
}

// Every 64-bit value is a valid seed, 0 included, so there is no range to check beyond what
// parse_number accepts.
std::uint64_t parse_seed(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v)) reject_input("--sample-seed: '" + text + "' is not a seed from 0 to 2^64-1");
    return v;
}

OutputFormat parse_format(const std::string& text) {
    const std::optional<OutputFormat> format = output_format_named(text);
    if (!format) reject_input("--format: '" + text + "' is not a format; the formats are " + output_format_names());
    return *format;
}

// Compares two plain decimals (digits and at most one '.') exactly, as
// their digits say: -1, 0 or 1.
int compare_decimals(const std::string& a, const std::string& b) {
    // The digits before the point without leading zeros: "007.5" gives "7", and "0.25" gives an
    // empty string, since min turns "no other digit found" into the full length.
    auto whole = [](const std::string& t) {
        std::string w = t.substr(0, t.find('.'));
        w.erase(0, std::min(w.find_first_not_of('0'), w.size()));
        return w;
    };
    // The digits after the point; "5" and "5." both give an empty string.
    auto fraction = [](const std::string& t) {
        const std::size_t dot = t.find('.');
        return dot == std::string::npos ? std::string() : t.substr(dot + 1);
    };
    const std::string wa = whole(a), wb = whole(b);
    // With leading zeros gone, the longer whole part is the larger number: "60" is below
    // "1000000000" because 2 digits are fewer than 10. At equal length the order of the strings is
    // the order of the numbers.
    if (wa.size() != wb.size()) return wa.size() < wb.size() ? -1 : 1;
    if (wa != wb) return wa < wb ? -1 : 1;
    std::string fa = fraction(a), fb = fraction(b);
    const std::size_t digits = std::max(fa.size(), fb.size());
    // Padding to one length makes the string order right for fractions too: for 0.25 against 0.001
    // it compares "250" with "001" and returns 1.
    fa.resize(digits, '0');
    fb.resize(digits, '0');
    return fa == fb ? 0 : fa < fb ? -1 : 1;
}

// A bound of a seconds option as the option takes it: 0.001, 1000000000.
std::string seconds_text(double seconds) {
    // to_string writes six decimals, so 0.001 becomes "0.001000" and is cut to "0.001". A bound
    // that needs more than six decimals would be printed, and then enforced, rounded.
    std::string text = std::to_string(seconds);
    // The point stops the stripping, so the zeros of a whole number survive: "1000000000.000000"
    // becomes "1000000000." and then loses its point.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

// Plain decimals such as 60 or 0.25: no signs, exponents or "inf". The
// range is judged on the digits as given, not on the nearest double, so
// that nothing below the least value is taken for it.
double parse_seconds(const std::string& option, const std::string& text, double least_seconds,
                     double most_seconds) {
    // ".5" and "5." pass; a lone "." is refused because it holds no digit.
    const bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
    // The range in the form the option takes, so that either end may be
    // given back as it is printed.
    const std::string least = seconds_text(least_seconds), most = seconds_text(most_seconds);
    // plain is tested first because compare_decimals expects digits and at most one point. With a
    // least value of 0.001, "0.0009" compares as "0009" against "0010" and is refused.
    if (!plain || compare_decimals(text, least) < 0 || compare_decimals(text, most) > 0)
        reject_input(option + ": '" + text + "' is not a number of seconds from " + least + " to " + most);
    return std::strtod(text.c_str(), nullptr);
}

// --help, --version and --list-kernels win wherever they stand, as users expect.
bool asks_for(int argc, char** argv, std::initializer_list<const char*> names) {
    // Matches whole arguments, so "--help=x" is not found here, but a "--help" standing where
    // another option's value belongs is.
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (std::string(argv[i]) == name) return true;
    return false;
}

// What check_combination needs to know beyond the values in CommandLine: a stored value may equal
// its default and so cannot always show whether its option was given.
struct CountOptionsSeen {
    // Set for the options that read_count_option takes, --threads included; --format and --sample
    // do not set it.
    bool any = false;
    bool checkpoint_every = false;
    bool format = false;  // which --merge takes too
    bool sample = false;  // --sample, which only --verify takes
    // Names only, without "=value", in the order given.
    std::vector<std::string> options;  // every option with a value or effect given so far
};

// An option given twice is refused rather than the last one taken: in a
// long command line the two are more likely a mistake than a correction.
void note_option(const std::string& option, CountOptionsSeen& seen) {
    // Since the value is already cut off, "--levels=5" and "--levels 6" count as the same option.
    if (std::find(seen.options.begin(), seen.options.end(), option) != seen.options.end())
        reject_input(option + " given twice (see --help)");
    seen.options.push_back(option);
}

// This list must match the branches of read_count_option. An option handled there but absent here
// would not be noted, so giving it twice would pass and the checks that go by seen.options would
// miss it.
bool is_count_option(const std::string& arg) {
    static const char* const names[] = {"--levels",           "--threads",  "--kernel",      "--shard",
                                        "--checkpoint",       "--checkpoint-every", "--progress", "--double-check",
                                        "--method",           "--sample-check",     "--sample-seed"};
    return std::find(std::begin(names), std::end(names), arg) != std::end(names);
}

// Reads arg, when it is one of the count's options, and its value into
// counting; false when it is none of them.
bool read_count_option(const std::string& arg, ArgumentReader& args, CountCommand& counting, CountOptionsSeen& seen) {
    // The reader is touched only in the branch that matches, so after a false return the caller
    // can still test arg, and its attached value, as something else.
    if (arg == "--levels") {
        counting.job.last_level = parse_levels(args.value(arg));
    } else if (arg == "--threads") {
        counting.job.threads = parse_threads(args.value(arg));
    } else if (arg == "--kernel") {
        counting.job.kernel = parse_kernel(args.value(arg));
    } else if (arg == "--shard") {
        parse_shard(args.value(arg), counting.job);
        // Kept apart from the numbers because "0/1" is the whole count and yet asks for a partial
        // result.
        counting.sharded = true;
    } else if (arg == "--checkpoint") {
        counting.checkpoint.path = args.value(arg);
        // An empty path stands for "no checkpoint" in check_combination, so "--checkpoint=" must
        // not get through as one.
        if (counting.checkpoint.path.empty()) reject_input("--checkpoint needs a file name");
    } else if (arg == "--checkpoint-every") {
        counting.checkpoint.seconds = parse_seconds(arg, args.value(arg), config::min_checkpoint_seconds,
                                                    config::max_checkpoint_seconds);
        seen.checkpoint_every = true;
    } else if (arg == "--progress") {
        counting.progress_seconds =
            parse_seconds(arg, args.value(arg), config::min_progress_seconds, config::max_progress_seconds);
    } else if (arg == "--double-check") {
        // Without this test the value of "--double-check=no" would be dropped silently and the
        // check switched on.
        if (args.has_value()) reject_input("--double-check takes no value");
        counting.double_check = true;
    } else if (arg == "--method") {
        counting.method = parse_method(args.value(arg));
    } else if (arg == "--sample-check") {
        counting.sample_size = parse_sample_size(arg, args.value(arg));
    } else if (arg == "--sample-seed") {
        counting.sample_seed = parse_seed(args.value(arg));
    } else {
        return false;
    }
    return true;
}

// The first of seen's options that is not among allowed; empty when none.
std::string first_other_option(const CountOptionsSeen& seen, std::initializer_list<const char*> allowed) {
    // Goes in the order given, so that the message names the first option that does not fit.
    for (const std::string& option : seen.options)
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return option == a; })) return option;
    return "";
}

// For options whose stored value does not tell whether they were given.
bool was_given(const CountOptionsSeen& seen, const std::string& option) {
    return std::find(seen.options.begin(), seen.options.end(), option) != seen.options.end();
}

// --verify takes its part, --sample, --sample-seed and --threads.
void check_verify(const CommandLine& cmd, const CountOptionsSeen& seen) {
    // Judges by name rather than by seen.any, which --threads and --sample-seed set although both
    // are allowed here.
    for (const std::string& option : seen.options)
        if (option != "--verify" && option != "--sample" && option != "--sample-seed" && option != "--threads")
            reject_input("--verify takes only a partial result, --sample, --sample-seed and --threads (see --help)");
    // The file may have come as "--verify=PART" or as an argument of its own; both end up in
    // files.
    if (cmd.files.size() != 1) reject_input("--verify needs one partial result");
    // read_count_option stores the seed in counting for --sample-check and --verify alike, so it
    // is looked up there.
    if (cmd.counting.sample_seed && !cmd.verify_sample) reject_input("--sample-seed needs --sample");
}

// The options that do not go together.
void check_combination(const CommandLine& cmd, const CountOptionsSeen& seen) {
    // Must come first: the next test refuses --sample for every other kind.
    if (cmd.kind == CommandLine::verify) return check_verify(cmd, seen);
    if (seen.sample) reject_input("--sample goes with --verify; a count takes --sample-check");
    if (cmd.require_double_check && cmd.kind != CommandLine::merge)
        reject_input("--require-double-check goes with --merge");
    if (cmd.kind == CommandLine::self_test) {
        const std::string other = first_other_option(seen, {"--self-test", "--threads"});
        if (!other.empty() || !cmd.files.empty())
            reject_input("--self-test takes no other option but --threads (see --help)");
    } else if (cmd.kind == CommandLine::merge) {
        // --format passes because it does not set seen.any.
        if (seen.any) reject_input("--merge takes no counting options, only files and --format (see --help)");
        if (cmd.files.empty()) reject_input("--merge needs at least one file");
    } else if (!cmd.files.empty()) {
        // From here on the kind is a plain count, which reads no files, so any bare argument is
        // refused.
        reject_input("unexpected argument '" + cmd.files.front() + "' (see --help)");
    } else if (seen.checkpoint_every && cmd.counting.checkpoint.path.empty()) {
        reject_input("--checkpoint-every needs --checkpoint");
    } else if (seen.format && cmd.counting.sharded) {
        reject_input("--format does not go with --shard, which prints a partial result; give it to --merge");
    } else if (cmd.counting.method == CountMethod::blocks) {
        // The recount keeps no checkpoint, shard or second pass: it is the
        // walk's independent check, kept plain.
        const std::string other = first_other_option(seen, {"--method", "--levels", "--threads", "--format"});
        if (!other.empty())
            reject_input(other + " does not go with --method blocks, which takes only --levels, --threads and --format (see --help)");
    } else if (was_given(seen, "--sample-seed") && cmd.counting.sample_size == 0) {
        // A seed without a sample would have no effect. With --method blocks the branch above has
        // already refused --sample-seed.
        reject_input("--sample-seed needs --sample-check");
    }
}

}  // namespace

// Built at run time because the thread limit and the kernels of this processor are put in. The
// other figures, such as 63, 40 and 60, are plain text and must be changed by hand together with
// config.
std::string usage_text() {
    return "Usage: prefix4free-count [--levels L] [--threads N] [--shard I/N] [--kernel NAME]\n"
           "                         [--checkpoint FILE [--checkpoint-every SECONDS]] [--double-check]\n"
           "                         [--progress SECONDS] [--format NAME]\n"
           "                         [--sample-check K [--sample-seed S]]\n"
           "       prefix4free-count --method blocks [--levels L] [--threads N] [--format NAME]\n"
           "       prefix4free-count --merge FILE... [--require-double-check] [--format NAME]\n"
           "       prefix4free-count --verify PART [--sample K [--sample-seed S]] [--threads N]\n"
           "       prefix4free-count --self-test [--threads N]\n"
           "\n"
           "Counts, level by level, the integers whose every binary prefix is\n"
           "fourth-power-free and prints the report of prefix4free for levels 2 to L.\n"
           "\n"
           "  --levels L     last level, 2 to 63 (default 40)\n"
           "  --threads N    worker threads, 1 to " + std::to_string(config::max_threads) +
           " (default: the processors this\n"
           "                 process may use)\n" +
           "  --shard I/N    count only part I of N (0 <= I < N) and print a partial result\n"
           "  --kernel NAME  walk with kernel NAME: auto (the default: the fastest here) or\n"
           "                 one this processor runs: " + kernels_here_text() + "\n" +
           "  --list-kernels list every kernel, whether it runs here and what it needs\n"
           "  --checkpoint FILE\n"
           "                 save what is finished to FILE and resume from it when run again\n"
           "  --checkpoint-every SECONDS\n"
           "                 seconds between saves (default 60)\n"
           "  --progress SECONDS\n"
           "                 when standard error is no terminal, a timestamped line of the\n"
           "                 status there every SECONDS and at every save, for batch logs\n"
           "  --double-check count a second time another way; report only if both agree\n"
           "  --method NAME  count by NAME: walk (the default: the kernels' depth-first walk)\n"
           "                 or blocks (a recount level by level in blocks of words, which\n"
           "                 shares no code with the walk; slower, and only with --levels,\n"
           "                 --threads and --format)\n"
           "  --sample-check K\n"
           "                 recount K random non-empty subtrees by a second method that\n"
           "                 shares no code with the walk; report only if all agree\n"
           "  --sample-seed S\n"
           "                 draw the sample from seed S (0 to 2^64-1), as a run printed it\n"
           "  --merge FILE.. print the report of the partial results of all N parts\n"
           "  --require-double-check\n"
           "                 with --merge: refuse any part not made with --double-check\n"
           "  --verify PART  recount the subtrees of a partial result by the second method\n"
           "                 and compare with the totals it records (format 4 on)\n"
           "  --sample K     with --verify: recount K random non-empty subtrees, not all\n"
           "  --format NAME  print the counts as report (the default), table, bfile\n"
           "                 (an OEIS b-file) or json; not with --shard\n"
           "  --self-test    check this build on this machine in under a minute: every\n"
           "                 kernel here against the known counts to level 34, the blocks\n"
           "                 method against brute force and the walk, shards and merge;\n"
           "                 one line per check, status 3 when any fails\n"
           "  -h, --help     show this help\n"
           "  --version      show the version and the kernel that auto picks here\n";
}

std::string program_version() { return PREFIX4FREE_VERSION; }

// Names the kernel found fastest on this machine, so the text can differ between machines for one
// build.
std::string version_text() {
    return std::string("prefix4free-count ") + PREFIX4FREE_VERSION + " (kernel " + kernel_name(fastest_kernel()) +
           ")\n";
}

// The three early returns are tried in a fixed order, so --help wins over --list-kernels and that
// over --version. They leave the other arguments unchecked: "--help --levels 99" shows the help.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine cmd;
    if (asks_for(argc, argv, {"--help", "-h"})) {
        cmd.kind = CommandLine::help;
        return cmd;
    }
    if (asks_for(argc, argv, {"--list-kernels"})) {
        cmd.kind = CommandLine::list_kernels;
        return cmd;
    }
    if (asks_for(argc, argv, {"--version"})) {
        cmd.kind = CommandLine::version;
        return cmd;
    }
    CountCommand& counting = cmd.counting;
    // These defaults are set before the loop so that --threads and --kernel overwrite them.
    counting.job.threads = available_processors();
    counting.job.kernel = fastest_kernel();
    CountOptionsSeen seen;
    ArgumentReader args(argc, argv);
    // Options and file names may come in any order; a file name is only
    // meaningful to --merge, whose "=value" is its first file.
    while (!args.done()) {
        const std::string arg = args.next();
        // Noted before the value is read, so a repeated option is reported as such even when its
        // second value is bad. File names and unknown options are not noted.
        if (arg == "--merge" || arg == "--format" || arg == "--verify" || arg == "--sample" ||
            arg == "--require-double-check" || arg == "--self-test" || is_count_option(arg))
            note_option(arg, seen);
        if (arg == "--self-test") {
            if (args.has_value()) reject_input("--self-test takes no value");
            // Covers --self-test after the other mode; the branch below covers it before, so the
            // order makes no difference.
            if (cmd.kind == CommandLine::merge || cmd.kind == CommandLine::verify)
                reject_input(std::string("--self-test does not go with ") +
                             (cmd.kind == CommandLine::merge ? "--merge" : "--verify") + " (see --help)");
            cmd.kind = CommandLine::self_test;
        } else if (arg == "--merge" || arg == "--verify") {
            if (cmd.kind == CommandLine::self_test) reject_input("--self-test does not go with " + arg + " (see --help)");
            // A kind other than count means a mode was already chosen. The same option twice was
            // refused by note_option, so here it is the other of the two.
            if (cmd.kind != CommandLine::count) reject_input("--merge and --verify do not go together");
            cmd.kind = arg == "--merge" ? CommandLine::merge : CommandLine::verify;
            // Takes only an attached value. In "--merge a b" the names a and b reach the last
            // branch as arguments of their own.
            if (args.has_value()) cmd.files.push_back(args.value(arg));
        } else if (arg == "--sample") {
            cmd.verify_sample = parse_sample_size(arg, args.value(arg));
            seen.sample = true;
        } else if (arg == "--require-double-check") {
            if (args.has_value()) reject_input("--require-double-check takes no value");
            cmd.require_double_check = true;
        } else if (arg == "--format") {
            cmd.format = parse_format(args.value(arg));
            seen.format = true;
        } else if (read_count_option(arg, args, counting, seen)) {
            // Only the check for --merge reads this; --self-test and --verify allow some of these
            // options and go by name.
            seen.any = true;
        } else if (arg == "--help" || arg == "--version" || arg == "--list-kernels") {
            // Here only as "--help=x": with its value it is not the option.
            reject_input(arg + " takes no value (see --help)");
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is taken as a file name below, while "--" is refused here: it does not
            // end the options.
            reject_input("unknown option '" + arg + "' (see --help)");
        } else {
            // Kept whatever the kind is so far, since --merge or --verify may still follow;
            // check_combination refuses the names if neither does.
            cmd.files.push_back(arg);
        }
    }
    check_combination(cmd, seen);
    // Has to wait until the loop is over, as it depends on the last level, which any later
    // --levels may change.
    counting.job.split_level = default_split_level(counting.job.last_level);
    return cmd;
}

}  // namespace prefix4free::counter
