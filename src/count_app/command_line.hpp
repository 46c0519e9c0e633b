// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The command line of prefix4free-count: its options read into one
// command, and the texts of --help and --version.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "count_app/count_pass.hpp"
#include "count_app/output_format.hpp"
#include "count/count_job.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// How a count is made: by the kernels' walk, or by the recount in blocks
// (recount/), which shares no code with it.
enum class CountMethod { walk, blocks };
// The name of the recount on the command line, and in the formats that name
// the kernel: it counts each level's words a block at a time.
inline constexpr const char* method_name_blocks = "blocks";

// What a count is asked to do.
struct CountCommand {
    CountMethod method = CountMethod::walk;
    CountJob job;
    CheckpointOptions checkpoint;
    bool double_check = false;
    double progress_seconds = 0;  // between lines of --progress; 0: none
    bool sharded = false;  // prints the partial result of its shard, not the report
    std::uint64_t sample_size = 0;            // --sample-check K; 0: none
    std::optional<std::uint64_t> sample_seed;  // --sample-seed; else a random one
};

struct CommandLine {
    enum Kind { count, merge, verify, help, version, list_kernels, self_test, is_member, range, up_to, list_values, nth } kind = count;
    CountCommand counting;           // of count; of verify its threads and sample seed; of self_test its threads
    std::vector<std::string> files;  // of merge; of verify its one part; of the questions their values as given
    std::vector<std::uint64_t> values;  // of is_member, range and values (A, B), up_to (1, N), nth (N)
    std::uint64_t windows = 0;          // of range: --windows K, the counts in K equal windows; 0: none
    std::string counts_file;            // of range, up_to, list_values and nth: --counts FILE; empty: none
    bool require_double_check = false;         // of merge
    std::optional<std::uint64_t> verify_sample;  // of verify: --sample K; none: every subtree
    OutputFormat format = OutputFormat::report;  // of count, merge and the questions
};

// The modes of the command line, each taking some of the options.
inline constexpr unsigned mode_count = 1, mode_blocks = 2, mode_merge = 4, mode_verify = 8, mode_self_test = 16;
// The questions of the sequence: --is-member, --range, --up-to, --values and --nth.
inline constexpr unsigned mode_is_member = 32, mode_range = 64, mode_up_to = 128, mode_values = 256, mode_nth = 512;

// One option of the command line: the one place that names it.
struct OptionRow {
    const char* name;        // "--levels"
    const char* alias;       // "-h"; null: none
    const char* value_name;  // its value in --help, "L"; null: it takes none
    unsigned modes;          // the modes that take it
    const char* goes_with;   // where it belongs, said when given elsewhere: "--merge"
    bool wins;               // --help, --version, --list-kernels: answered alone, wherever it stands
    enum Takes { none, required, first_file } takes;  // first_file: "=FILE" is a file of its mode
    std::string (*help)();   // its lines in --help, without the indent
    void (*handle)(CommandLine& cmd, const std::string& value);
};

// Every option, in the order --help lists them.
const std::vector<OptionRow>& option_table();
// The row of name or its alias; null for none.
const OptionRow* find_option(const std::string& name);

// The command of argv; a bad command line throws a Failure (exit_usage).
CommandLine parse_command_line(int argc, char** argv);

std::string usage_text();
std::string version_text();
// The version alone, as partial results record it.
std::string program_version();

}  // namespace prefix4free::count_app
