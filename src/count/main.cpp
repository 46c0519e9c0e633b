// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count: the report of prefix4free, counted by a parallel walk
// of the tree instead of level files, optionally in shards merged later.

#include <unistd.h>

#include "common/failure.hpp"
#include "common/report.hpp"
#include "common/stop_signal.hpp"
#include "count/command_line.hpp"
#include "count/double_check.hpp"
#include "count/kernels/kernel.hpp"
#include "count/merge.hpp"
#include "count/output_format.hpp"
#include "count/partial_result.hpp"

namespace prefix4free::counter {

namespace {

CountOrigin origin_of(const CountCommand& cmd) {
    CountOrigin origin;
    origin.double_checked = cmd.double_check;
    origin.kernel = kernel_name(cmd.job.kernel);
    if (cmd.double_check) origin.check_kernel = kernel_name(checking_job(cmd.job).kernel);
    return origin;
}

// What the count prints: its counts in format, or the partial result of its
// shard.
std::string count_text(const CountCommand& cmd, OutputFormat format) {
    catch_stop_signals(StopAction::ask_to_stop);
    const LevelCounts counts =
        cmd.double_check ? count_checked(cmd.job, cmd.checkpoint) : count_pass(cmd.job, cmd.checkpoint);
    if (cmd.sharded) return format_partial(partial_of(cmd.job, counts));
    return format_counts(format, counts, cmd.job.last_level, origin_of(cmd));
}

std::string merge_text(const std::vector<std::string>& files, OutputFormat format) {
    const MergedCount merged = merge_files(files);
    CountOrigin origin;
    origin.merged_parts = files.size();
    return format_counts(format, merged.counts, merged.last_level, origin);
}

std::string output_of(const CommandLine& cmd) {
    switch (cmd.kind) {
    case CommandLine::help: return usage_text();
    case CommandLine::version: return version_text();
    case CommandLine::list_kernels: return kernel_lines("", true);
    case CommandLine::merge: return merge_text(cmd.files, cmd.format);
    case CommandLine::count: return count_text(cmd.counting, cmd.format);
    }
    return "";
}

}  // namespace

}  // namespace prefix4free::counter

int main(int argc, char** argv) {
    using namespace prefix4free::counter;
    return prefix4free::run_main(config::program_name, [&] {
        prefix4free::write_text(STDOUT_FILENO, output_of(parse_command_line(argc, argv)), "standard output");
    });
}
