// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count: the report of prefix4free, counted by a parallel walk
// of the tree instead of level files, optionally in shards merged later.

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "common/failure.hpp"
#include "common/report.hpp"
#include "common/stop_signal.hpp"
#include "count/rejected_input.hpp"
#include "count_app/command_line.hpp"
#include "count_app/counts_file.hpp"
#include "count_app/double_check.hpp"
#include "count/core.hpp"
#include "count_app/merge.hpp"
#include "count_app/output_format.hpp"
#include "count_app/questions.hpp"
#include "count/partial_result.hpp"
#include "count/question_tally.hpp"
#include "count_app/self_test.hpp"
#include "count_app/status.hpp"
#include "count/sample_check.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

// What the program prints, and the line of a failure that comes after it:
// a count is printed even when its last save failed, and then ends by it.
struct Output {
    std::string text;
    std::string failure;  // empty: none
    bool answer = false;  // a question's: a closed pipe ends it quietly (write_answer)
};

// A count by the recount alone: the formats name the method where they name
// the kernel.
std::string blocks_output(const CountCommand& cmd, OutputFormat format) {
    CountOrigin origin;
    origin.double_checked = false;
    origin.kernels.add(method_name_blocks);
    return format_counts(format, recount_levels(cmd.job.last_level, cmd.job.threads), cmd.job.last_level,
                         origin);
}

// A line on standard error beside the output, such as the sample's seed.
void note(const std::string& message) {
    prefix4free::write_text(STDERR_FILENO, std::string(config::program_name) + ": " + message + "\n",
                            "standard error");
}

std::string partial_text(const CountCommand& cmd, const Plan& plan, const PassResult& result,
                         const std::optional<Sample>& sample) {
    Partial p = partial_of(plan, result.finished, result.counted_by);
    p.program = program_version();
    p.double_checked = cmd.double_check;
    if (sample) {
        p.sample_size = sample->places.size();  // what was recounted, at most the subtrees there are
        p.sample_seed = sample->seed;
    }
    if (p.totals.size() != plan.subtrees().size())
        note("the checkpoint resumed keeps no totals of the subtrees it finished: the partial result is written "
             "in format 3, which --verify cannot check");
    return format_partial(p);
}

// The seed of a draw, --sample-seed's or a random one, told before the work
// starts, so that even a stopped run's log can repeat the draw.
std::uint64_t told_seed(const std::optional<std::uint64_t>& given) {
    const std::uint64_t seed = given ? *given : random_seed();
    note("sample seed " + std::to_string(seed) + " (--sample-seed " + std::to_string(seed) + " repeats the draw)");
    return seed;
}

// What the count prints: its counts in format, or the partial result of its
// shard, with the kernels that counted them.
Output count_output(const CountCommand& command, OutputFormat format) {
    catch_stop_signals(StopAction::ask_to_stop);
    if (command.method == CountMethod::blocks) return {blocks_output(command, format), ""};
    const CountCommand& cmd = command;
    Plan plan = make_plan(cmd.job);
    std::optional<Sample> sample;
    if (cmd.sample_size) {
        sample = draw_sample(plan, cmd.sample_size, told_seed(cmd.sample_seed));
        plan = plan.keeping(sample->places);
    }
    CountOrigin origin;
    origin.double_checked = cmd.double_check;
    PassResult result;
    std::string unsaved;
    if (cmd.double_check) {
        // The sample is compared with the first pass, whose counts are printed.
        CheckedCount checked = count_checked(plan, cmd.checkpoint, cmd.progress_seconds);
        origin.check_kernels = checked.check.counted_by;
        // Each pass's failed save told, the first pass's first.
        unsaved = checked.first.unsaved;
        if (!checked.check.unsaved.empty()) unsaved += (unsaved.empty() ? "" : "; ") + checked.check.unsaved;
        result = std::move(checked.first);
    } else {
        result = count_pass(plan, cmd.checkpoint, "", cmd.progress_seconds);
        unsaved = result.unsaved;
    }
    if (sample) note(check_sample(plan, *sample, result.finished, plan.job().threads, cmd.progress_seconds));
    origin.kernels = result.counted_by;
    Output out;
    out.text = cmd.sharded ? partial_text(cmd, plan, result, sample)
                           : format_counts(format, result.counts, plan.last_level(), origin);
    if (!unsaved.empty()) out.failure = unsaved + "; the count finished and is printed, but the checkpoint was not updated";
    return out;
}

std::string merge_text(const std::vector<std::string>& files, OutputFormat format, bool require_double_check) {
    if (is_tally_file(files[0])) {
        if (require_double_check)
            reject_input("--require-double-check: " + files[0] + " is a part of --range or --up-to, which has no "
                         "second pass");
        const MergedQuestion q = merge_tally_files(files);
        return q.windows == 1 ? range_text(q.a, q.b, q.counts[0], format) : windows_text(q.a, q.b, q.counts, format);
    }
    const MergedCount merged = merge_files(files, require_double_check, note);
    CountOrigin origin;
    origin.merged_parts = files.size();
    origin.kernels = merged.counted_by;
    origin.double_checked = merged.double_checked;
    return format_counts(format, merged.counts, merged.last_level, origin);
}

// The self-test's lines go out as each check ends, so that a slow or hung
// check shows where it is; a failed check ends the program with status 3.
Output self_test_output(unsigned threads) {
    SelfTestOptions options;
    options.threads = threads;
    options.line = [](const std::string& line) {
        prefix4free::write_text(STDOUT_FILENO, line + "\n", "standard output");
    };
    self_test_or_fail(options);
    return {"", ""};
}

std::string verify_text(const CommandLine& cmd) {
    const Partial part = read_partial(cmd.files[0]);
    const std::uint64_t seed = cmd.verify_sample ? told_seed(cmd.counting.sample_seed) : 0;
    return verify_partial(part, cmd.files[0], cmd.verify_sample, seed, cmd.counting.job.threads) + "\n";
}

// What a long question shows and how it stops: the status line on a
// terminal, --progress lines in a batch log, and SIGINT, SIGTERM or SIGHUP
// ending it with one line, which says what its checkpoint kept.
class QuestionRun {
public:
    explicit QuestionRun(const CommandLine& cmd) : status_("question: "), log_("question: ", cmd.counting.progress_seconds) {
        catch_stop_signals(StopAction::ask_to_stop);
        options_.threads = cmd.counting.job.threads;
        options_.kernel = cmd.counting.job.kernel;
        options_.observe = [this](const Progress& p) {
            status_.show(p);
            if (log_.enabled()) log_.show(p);
        };
        options_.stop_requested = [] { return stop_signal() != 0; };
        // Read and checked before any answer is begun: a refused file
        // costs nothing counted.
        if (!cmd.counts_file.empty()) options_.counts = read_counts_file(cmd.counts_file);
    }
    QuestionRun(const QuestionRun&) = delete;
    QuestionRun& operator=(const QuestionRun&) = delete;
    ~QuestionRun() { status_.erase(); }

    // ask(options) answered, or the process ended by the signal that stopped it.
    template <typename Ask>
    auto operator()(Ask&& ask) {
        try {
            return ask(std::as_const(options_));
        } catch (const QuestionStopped& stopped) {
            status_.erase();
            const int sig = stop_signal();
            print_error_line(config::program_name, std::string("stopped by ") + stop_signal_name(sig) +
                                                       (stopped.kept.empty() ? "" : ": " + stopped.kept));
            end_by_signal(sig);
        }
    }

private:
    CountStatus status_;
    ProgressLog log_;
    RangeOptions options_;
};

// --range and --up-to with a checkpoint or of one shard: as a count is
// run, its tasks numbered the same on every machine.
std::string tally_output(const CommandLine& cmd, QuestionRun& run) {
    const std::uint64_t a = cmd.values[0], b = cmd.values[1];
    TallyControl control;
    control.shard = cmd.counting.job.shard;
    control.shards = cmd.counting.job.shards;
    control.checkpoint = cmd.counting.checkpoint.path;
    control.save_seconds = cmd.counting.checkpoint.seconds;
    control.program = program_version();
    const QuestionTally tally =
        run([&](const RangeOptions& o) { return tally_windows(a, b, cmd.windows ? cmd.windows : 1, o, control); });
    if (cmd.counting.sharded) return format_question_tally(tally);
    return cmd.windows ? windows_text(a, b, tally.window_counts, cmd.format)
                       : range_text(a, b, tally.window_counts[0], cmd.format);
}

// --range (with --windows, a line per window) and --up-to.
std::string range_output(const CommandLine& cmd) {
    const std::uint64_t a = cmd.values[0], b = cmd.values[1];
    QuestionRun run(cmd);
    if (cmd.counting.sharded || !cmd.counting.checkpoint.path.empty()) return tally_output(cmd, run);
    if (cmd.windows)
        return windows_text(a, b, run([&](const RangeOptions& o) { return count_windows(a, b, cmd.windows, o); }),
                            cmd.format);
    return range_text(a, b, run([&](const RangeOptions& o) { return count_range(a, b, o); }), cmd.format);
}

// --values writes as it goes: the members of a long range do not fit in memory.
Output values_output(const CommandLine& cmd) {
    QuestionRun run(cmd);
    const ValuesCheckpoint checkpoint{cmd.counting.checkpoint.path, cmd.counting.checkpoint.seconds};
    run([&](const RangeOptions& o) {
        return write_values(STDOUT_FILENO, cmd.values[0], cmd.values[1], cmd.format, o, checkpoint);
    });
    return {"", "", true};
}

std::string nth_output(const CommandLine& cmd) {
    QuestionRun run(cmd);
    const std::uint64_t n = cmd.values[0];
    if (cmd.counting.checkpoint.path.empty())
        return nth_text(n, run([&](const RangeOptions& o) { return nth_member(n, o); }), cmd.format);
    TallyControl control;
    control.checkpoint = cmd.counting.checkpoint.path;
    control.save_seconds = cmd.counting.checkpoint.seconds;
    control.program = program_version();
    return nth_text(n, run([&](const RangeOptions& o) { return nth_resumed(n, o, control); }), cmd.format);
}

Output output_of(const CommandLine& cmd) {
    switch (cmd.kind) {
    case CommandLine::help: return {usage_text(), ""};
    case CommandLine::version: return {version_text(), ""};
    case CommandLine::list_kernels: return {kernel_lines("", true), ""};
    case CommandLine::merge: return {merge_text(cmd.files, cmd.format, cmd.require_double_check), ""};
    case CommandLine::verify: return {verify_text(cmd), ""};
    case CommandLine::count: return count_output(cmd.counting, cmd.format);
    case CommandLine::self_test: return self_test_output(cmd.counting.job.threads);
    case CommandLine::is_member: return {membership_text(cmd.values, cmd.format), "", true};
    case CommandLine::range:
    case CommandLine::up_to: return {range_output(cmd), "", true};
    case CommandLine::list_values: return values_output(cmd);
    case CommandLine::nth: return {nth_output(cmd), "", true};
    }
    return {};
}

// A closed pipe or a file-size limit must end a count with its one line
// and status 2, not kill it silently: ignored, these signals turn into
// EPIPE and EFBIG on the write that met them. The questions' answers take
// EPIPE as their reader's end (write_answer).
void ignore_write_signals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

}  // namespace prefix4free::count_app

int main(int argc, char** argv) {
    using namespace prefix4free::count_app;
    return prefix4free::run_main(config::program_name, [&] {
        ignore_write_signals();
        const Output out = output_of(parse_command_line(argc, argv));
        if (out.answer) {
            write_answer(STDOUT_FILENO, out.text);
            return;
        }
        prefix4free::write_text(STDOUT_FILENO, out.text, "standard output");
        if (!out.failure.empty()) throw prefix4free::Failure(out.failure, prefix4free::exit_file_error);
    });
}
