// SPDX-License-Identifier: BSD-2-Clause
#include "levels/command_line.hpp"

#include "common/decimal.hpp"
#include "common/failure.hpp"
#include "levels/config.hpp"

#ifndef PREFIX4FREE_VERSION
#define PREFIX4FREE_VERSION "unknown"
#endif

namespace prefix4free::levels {

namespace {

bool is_one_of(const std::string& arg, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (arg == name) return true;
    return false;
}

const std::string levels_option = "--levels";
const std::string threads_option = "--threads";

// Worded as prefix4free-count words its own --levels refusals, so that one
// habit reads both; a level outside the loop's range is refused, never
// clamped, since a clamped run would quietly build other files than asked.
[[noreturn]] void refuse_levels(const std::string& why) {
    throw Failure(levels_option + why + " a level from " + std::to_string(config::first_level) + " to " +
                      std::to_string(config::last_level) + " (see --help)",
                  config::exit_usage);
}

[[noreturn]] void refuse_threads(const std::string& why) {
    throw Failure(threads_option + why + " a thread count from 1 to " + std::to_string(config::max_threads) +
                      " (see --help)",
                  config::exit_usage);
}

int parse_last_level(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < std::uint64_t(config::first_level) || v > std::uint64_t(config::last_level))
        refuse_levels(": '" + text + "' is not");
    return int(v);
}

// 0 is refused rather than read as "every processor": that is what leaving
// the option out says, and a 0 typed on purpose is more likely a slip.
unsigned parse_threads(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 1 || v > config::max_threads) refuse_threads(": '" + text + "' is not");
    return unsigned(v);
}

// An option with a value, given as "--name N" or "--name=N": the value, or
// nothing when arg is not that option; i is moved past a value taken from
// the next argument. Given twice, it is refused, as prefix4free-count
// refuses a repeated option: which of two was meant is a guess.
template <typename Parse, typename Missing>
bool read_value_option(const std::string& name, const std::string& arg, int argc, char** argv, int& i, bool& seen,
                       Parse parse, Missing missing) {
    const bool joined = arg.rfind(name + "=", 0) == 0;
    if (!joined && arg != name) return false;
    if (seen) throw Failure(name + " given twice (see --help)", config::exit_usage);
    seen = true;
    if (joined) {
        parse(arg.substr(name.size() + 1));
        return true;
    }
    if (i + 1 >= argc) missing();
    parse(argv[++i]);
    return true;
}

}  // namespace

// Every argument is checked before any is acted on: an unknown one is
// refused wherever it stands, so that a mistyped option never passes
// unnoticed beside --help; so is a bad --levels or --threads. Of --help
// and --version, --help wins; --levels and --threads may each be given once.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine cmd;
    bool levels_seen = false, threads_seen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (read_value_option(
                levels_option, arg, argc, argv, i, levels_seen,
                [&](const std::string& text) { cmd.last_level = parse_last_level(text); },
                [] { refuse_levels(" needs"); }))
            continue;
        if (read_value_option(
                threads_option, arg, argc, argv, i, threads_seen,
                [&](const std::string& text) { cmd.threads = parse_threads(text); },
                [] { refuse_threads(" needs"); }))
            continue;
        if (is_one_of(arg, {"--help", "-h"})) {
            cmd.kind = CommandLine::help;
        } else if (is_one_of(arg, {"--version"})) {
            if (cmd.kind != CommandLine::help) cmd.kind = CommandLine::version;
        } else {
            throw Failure("unknown argument '" + arg + "'; see prefix4free --help", config::exit_usage);
        }
    }
    return cmd;
}

std::string usage_text() {
    const std::string prev = config::prev_file, array = config::array_file, lock = config::lock_file;
    return "Usage: prefix4free [--levels N] [--threads N]\n"
           "       prefix4free --help | --version\n"
           "\n"
           "Builds, level by level, the integers whose every binary prefix is\n"
           "fourth-power-free, and after each of the levels 2 to N (63 unless\n"
           "--levels says otherwise) prints its number, its count and a running\n"
           "sum on standard output. After level N it stops, leaving that level in\n"
           "" + prev + " and no " + array + ".\n"
           "\n"
           "It works in the current directory, in two files of its own: " + prev + "\n"
           "(the last complete level) and " + array + " (the level being built), both\n"
           "regular files: a link in their place is replaced, never written through,\n"
           "and a device, FIFO or socket there is refused. One run at a time holds\n"
           "the directory, by a lock on " + lock + " there. Each level's\n"
           "file is about twice the size of the one before (level 30 takes 1.8 GB,\n"
           "level 34 26 GB): stop it with Ctrl-C, or count without files with\n"
           "prefix4free-count.\n"
           "\n"
           "  --levels N    last level, 2 to 63 (default 63); also --levels=N\n"
           "  --threads N   worker threads expanding a level, 1 to " + std::to_string(config::max_threads) + "\n"
           "                (default: every processor the process may run on)\n"
           "  -h, --help    show this help\n"
           "  --version     show the version\n"
           "\n"
           "Exit status: 0 after level N, and for --help and --version; 1 when\n"
           "memory runs out; 2 when a level file or standard output fails, when\n"
           "another run holds the directory, for a bad --levels or --threads and for\n"
           "any other argument (even beside --help); 4 on an internal error, a fault\n"
           "of the program.\n";
}

std::string version_text() { return std::string("prefix4free ") + PREFIX4FREE_VERSION + "\n"; }

}  // namespace prefix4free::levels
