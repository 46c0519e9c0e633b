// prefix4free-count: the report of prefix4free, counted by a parallel walk
// of the tree instead of level files, optionally in shards merged later.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "count/checkpoint.hpp"
#include "count/config.hpp"
#include "count/double_check.hpp"
#include "count/kernel.hpp"
#include "count/output.hpp"
#include "count/shard.hpp"
#include "count/status.hpp"
#include "count/stop.hpp"
#include "count/walk.hpp"
#include "common/failure.hpp"
#include "common/task_pool.hpp"
#include "common/report.hpp"

#ifndef PREFIX4FREE_VERSION
#define PREFIX4FREE_VERSION "unknown"
#endif

namespace {

std::string usage_text() {
    return "Usage: prefix4free-count [--levels L] [--threads N] [--shard I/N] [--kernel NAME]\n"
           "                         [--checkpoint FILE [--checkpoint-every SECONDS]] [--double-check]\n"
           "       prefix4free-count --merge FILE...\n"
           "\n"
           "Counts, level by level, the integers whose every binary prefix is\n"
           "fourth-power-free and prints the report of prefix4free for levels 2 to L.\n"
           "\n"
           "  --levels L     last level, 2 to 63 (default 40)\n"
           "  --threads N    worker threads (default: the processors this process may use)\n"
           "  --shard I/N    count only part I of N (0 <= I < N) and print a partial result\n"
           "  --kernel NAME  walk with kernel NAME: auto (the default: the fastest here) or\n"
           "                 one of these, which need:\n" +
           kernel_lines("                   ", false) +
           "                 this processor runs " + kernels_here_text() + "\n" +
           "  --list-kernels list the kernels, whether each runs here and what it needs\n"
           "  --checkpoint FILE\n"
           "                 save what is finished to FILE and resume from it when run again\n"
           "  --checkpoint-every SECONDS\n"
           "                 seconds between saves (default 60)\n"
           "  --double-check count a second time another way; report only if both agree\n"
           "  --merge FILE.. print the report of the partial results of all N parts\n"
           "  --help         show this help\n"
           "  --version      show the version and the kernel that auto picks here\n";
}

[[noreturn]] void bad_usage(const std::string& message) { throw Failure(message, count_config::exit_usage); }

bool parse_number(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

struct Command {
    enum Kind { count, merge, help, version, list_kernels } kind = count;
    CountJob job;
    bool sharded = false;
    std::string checkpoint;  // empty: none
    double checkpoint_seconds = count_config::default_checkpoint_seconds;
    bool checkpoint_every_given = false;
    bool double_check = false;
    std::vector<std::string> files;
};

class ArgumentReader {
public:
    ArgumentReader(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    bool done() const { return at_ == args_.size(); }

    // The next argument; an option's "=value" is kept for value().
    std::string next() {
        std::string arg = args_[at_++];
        pending_.clear();
        has_pending_ = false;
        std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            pending_ = arg.substr(eq + 1);
            has_pending_ = true;
            arg.resize(eq);
        }
        return arg;
    }

    std::string value(const std::string& option) {
        if (has_pending_) {
            has_pending_ = false;
            return pending_;
        }
        if (done()) bad_usage(option + " needs a value");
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

int parse_levels(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 2 || v > std::uint64_t(count_config::max_level))
        bad_usage("--levels: '" + text + "' is not a level from 2 to " + std::to_string(count_config::max_level));
    return int(v);
}

unsigned parse_threads(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 1 || v > count_config::max_threads)
        bad_usage("--threads: '" + text + "' is not a thread count from 1 to " +
                  std::to_string(count_config::max_threads));
    return unsigned(v);
}

Kernel parse_kernel(const std::string& text) {
    const std::optional<Kernel> kernel = kernel_named(text);
    if (!kernel) bad_usage("--kernel: '" + text + "' is not a kernel; this processor runs " + kernels_here_text());
    if (!kernel_runs_here(*kernel))
        bad_usage("--kernel: this processor cannot run '" + text + "'; it runs " + kernels_here_text());
    return *kernel;
}

void parse_shard(const std::string& text, CountJob& job) {
    const std::size_t slash = text.find('/');
    std::uint64_t i, n;
    if (slash == std::string::npos || !parse_number(text.substr(0, slash), i) ||
        !parse_number(text.substr(slash + 1), n))
        bad_usage("--shard: '" + text + "' is not I/N");
    if (n < 1 || i >= n) bad_usage("--shard: '" + text + "' needs N >= 1 and 0 <= I < N");
    job.shard = i;
    job.shards = n;
}

// Plain decimals such as 60 or 0.25: no signs, exponents or "inf".
double parse_seconds(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
    char* end = nullptr;
    const double v = plain ? std::strtod(text.c_str(), &end) : 0;
    if (!plain || end != text.c_str() + text.size() || v < count_config::min_checkpoint_seconds || v > 1e9)
        bad_usage("--checkpoint-every: '" + text + "' is not a number of seconds from " +
                  std::to_string(count_config::min_checkpoint_seconds).substr(0, 5) + " to 1e9");
    return v;
}

// --help, --version and --list-kernels win wherever they stand, as users expect.
bool asks_for(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (std::string(argv[i]) == name) return true;
    return false;
}

Command parse_command(int argc, char** argv) {
    Command cmd;
    if (asks_for(argc, argv, {"--help", "-h"})) {
        cmd.kind = Command::help;
        return cmd;
    }
    if (asks_for(argc, argv, {"--version"})) {
        cmd.kind = Command::version;
        return cmd;
    }
    if (asks_for(argc, argv, {"--list-kernels"})) {
        cmd.kind = Command::list_kernels;
        return cmd;
    }
    cmd.job.threads = available_processors();
    bool counting_options = false;
    ArgumentReader args(argc, argv);
    // Options and file names may come in any order; a file name is only
    // meaningful to --merge, whose "=value" is its first file.
    while (!args.done()) {
        const std::string arg = args.next();
        if (arg == "--merge") {
            cmd.kind = Command::merge;
            if (args.has_value()) cmd.files.push_back(args.value(arg));
            continue;
        }
        if (arg == "--levels") {
            cmd.job.last_level = parse_levels(args.value(arg));
        } else if (arg == "--threads") {
            cmd.job.threads = parse_threads(args.value(arg));
        } else if (arg == "--kernel") {
            cmd.job.kernel = parse_kernel(args.value(arg));
        } else if (arg == "--shard") {
            parse_shard(args.value(arg), cmd.job);
            cmd.sharded = true;
        } else if (arg == "--checkpoint") {
            cmd.checkpoint = args.value(arg);
            if (cmd.checkpoint.empty()) bad_usage("--checkpoint needs a file name");
        } else if (arg == "--checkpoint-every") {
            cmd.checkpoint_seconds = parse_seconds(args.value(arg));
            cmd.checkpoint_every_given = true;
        } else if (arg == "--double-check") {
            if (args.has_value()) bad_usage("--double-check takes no value");
            cmd.double_check = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            bad_usage("unknown option '" + arg + "'");
        } else {
            cmd.files.push_back(arg);
            continue;
        }
        counting_options = true;
    }
    if (cmd.kind == Command::merge) {
        if (counting_options) bad_usage("--merge takes no other options");
        if (cmd.files.empty()) bad_usage("--merge needs at least one file");
    } else if (!cmd.files.empty()) {
        bad_usage("unexpected argument '" + cmd.files.front() + "'");
    } else if (cmd.checkpoint_every_given && cmd.checkpoint.empty()) {
        bad_usage("--checkpoint-every needs --checkpoint");
    }
    cmd.job.split_depth = default_split_depth(cmd.job.last_level);
    return cmd;
}

const char* const program_name = "prefix4free-count";

// Ends a count stopped by a signal: the status line cleared, what is
// finished saved, one line on why.
[[noreturn]] void stop_count(const Finished& finished, Checkpoint* checkpoint, StatusLine* status) {
    const int sig = stop_signal();
    if (status) status->erase();
    std::string what = "nothing saved (no --checkpoint)";
    if (checkpoint) {
        try {
            checkpoint->save(finished);
            what = "saved " + checkpoint->path() + " (" + std::to_string(finished.done_count()) + " of " +
                   std::to_string(checkpoint->subtrees()) + " subtrees done); the same command resumes";
        } catch (const Failure& e) {
            what = e.what();
        }
    }
    print_error_line(program_name, std::string("stopped by ") + stop_signal_name(sig) + ": " + what);
    end_by_signal(sig);
}

// One pass over job, resumed from and saved to checkpoint_path when given,
// with a status line when standard error is a terminal.
LevelCounts count_pass(const CountJob& job, const std::string& checkpoint_path, double checkpoint_seconds) {
    std::optional<Checkpoint> checkpoint;
    std::optional<StatusLine> status;
    CountControl control;
    if (!checkpoint_path.empty()) {
        checkpoint.emplace(checkpoint_path, job);
        control.resume = checkpoint->resumed();
        if (!checkpoint->complete()) {
            // At once, so that a checkpoint that cannot be written stops the
            // count before any work is done.
            checkpoint->save(control.resume);
            control.save = [&checkpoint](const Finished& f) { checkpoint->save(f); };
            control.save_seconds = checkpoint_seconds;
        }
    }
    if (::isatty(STDERR_FILENO)) {
        status.emplace(STDERR_FILENO);
        control.observe = [&status](const Progress& p) { status->show(p); };
    }
    control.stop_requested = [] { return stop_signal() != 0; };
    control.stop = [&](const Finished& f) {
        stop_count(f, checkpoint ? &*checkpoint : nullptr, status ? &*status : nullptr);
    };
    LevelCounts counts = count_levels(job, control);
    if (status) status->erase();
    return counts;
}

Partial partial_of(const CountJob& job, const LevelCounts& counts) {
    Partial p;
    p.last_level = job.last_level;
    p.split_depth = job.split_depth;
    p.shard = job.shard;
    p.shards = job.shards;
    p.counts = counts;
    return p;
}

// The counts of the command's job, counted twice when it asks.
LevelCounts count_job(const Command& cmd) {
    const LevelCounts counts = count_pass(cmd.job, cmd.checkpoint, cmd.checkpoint_seconds);
    if (!cmd.double_check) return counts;
    const CountJob check = checking_job(cmd.job);
    const LevelCounts again =
        count_pass(check, cmd.checkpoint.empty() ? "" : cmd.checkpoint + ".check", cmd.checkpoint_seconds);
    const std::string differs = disagreement(counts, again, cmd.job.last_level);
    if (!differs.empty()) {
        write_text(STDERR_FILENO,
                   "first pass (split " + std::to_string(cmd.job.split_depth) + ", kernel " +
                       kernel_name(cmd.job.kernel) + "):\n" + format_partial(partial_of(cmd.job, counts)) +
                       "second pass (split " + std::to_string(check.split_depth) + ", shards dealt at " +
                       std::to_string(dealt_depth(check)) + ", kernel " + kernel_name(check.kernel) +
                       "):\n" + format_partial(partial_of(cmd.job, again)),
                   "standard error");
        throw Failure("--double-check: " + differs, count_config::exit_disagreement);
    }
    return counts;
}

void run(const Command& cmd) {
    switch (cmd.kind) {
    case Command::help:
        write_text(STDOUT_FILENO, usage_text(), "standard output");
        return;
    case Command::version:
        write_text(STDOUT_FILENO,
                   std::string("prefix4free-count ") + PREFIX4FREE_VERSION + " (kernel " +
                       kernel_name(fastest_kernel()) + ")\n",
                   "standard output");
        return;
    case Command::list_kernels:
        write_text(STDOUT_FILENO, kernel_lines("", true), "standard output");
        return;
    case Command::merge: {
        std::vector<Partial> parts;
        for (const std::string& f : cmd.files) parts.push_back(read_partial(f));
        LevelCounts counts = merge_partials(parts, cmd.files);
        write_text(STDOUT_FILENO, report_text(counts, parts[0].last_level), "standard output");
        return;
    }
    case Command::count: {
        catch_stop_signals();
        const LevelCounts counts = count_job(cmd);
        const std::string text = cmd.sharded ? format_partial(partial_of(cmd.job, counts))
                                             : report_text(counts, cmd.job.last_level);
        write_text(STDOUT_FILENO, text, "standard output");
        return;
    }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return run_main(program_name, [&] { run(parse_command(argc, argv)); });
}
