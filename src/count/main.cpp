// prefix4free-count: the report of prefix4free, counted by a parallel walk
// of the tree instead of level files, optionally in shards merged later.

#include <unistd.h>

#include "common/failure.hpp"
#include "common/report.hpp"
#include "common/stop_signal.hpp"
#include "count/command_line.hpp"
#include "count/double_check.hpp"
#include "count/merge.hpp"
#include "count/output.hpp"
#include "count/shard.hpp"

namespace {

// What the count prints: the report, or the partial result of its shard.
std::string count_text(const CountCommand& cmd) {
    catch_stop_signals(StopAction::ask_to_stop);
    const LevelCounts counts =
        cmd.double_check ? count_checked(cmd.job, cmd.checkpoint) : count_pass(cmd.job, cmd.checkpoint);
    return cmd.sharded ? format_partial(partial_of(cmd.job, counts)) : report_text(counts, cmd.job.last_level);
}

std::string output_of(const CommandLine& cmd) {
    switch (cmd.kind) {
    case CommandLine::help: return usage_text();
    case CommandLine::version: return version_text();
    case CommandLine::list_kernels: return kernel_lines("", true);
    case CommandLine::merge: return merged_report(cmd.files);
    case CommandLine::count: return count_text(cmd.counting);
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    return run_main(count_config::program_name, [&] {
        write_text(STDOUT_FILENO, output_of(parse_command_line(argc, argv)), "standard output");
    });
}
