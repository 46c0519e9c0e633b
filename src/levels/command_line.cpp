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

// Worded as prefix4free-count words its own --levels refusals, so that one
// habit reads both; a level outside the loop's range is refused, never
// clamped, since a clamped run would quietly build other files than asked.
[[noreturn]] void refuse_levels(const std::string& why) {
    throw Failure(levels_option + why + " a level from " + std::to_string(config::first_level) + " to " +
                      std::to_string(config::last_level) + " (see --help)",
                  config::exit_usage);
}

int parse_last_level(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < std::uint64_t(config::first_level) || v > std::uint64_t(config::last_level))
        refuse_levels(": '" + text + "' is not");
    return int(v);
}

// The value of --levels, given as "--levels N" or "--levels=N"; i is moved
// past a value taken from the next argument. Given twice, it is refused, as
// prefix4free-count refuses a repeated option: which of two was meant is a
// guess.
bool read_levels_option(const std::string& arg, int argc, char** argv, int& i, CommandLine& cmd, bool& seen) {
    const bool joined = arg.rfind(levels_option + "=", 0) == 0;
    if (!joined && arg != levels_option) return false;
    if (seen) throw Failure(levels_option + " given twice (see --help)", config::exit_usage);
    seen = true;
    if (joined) {
        cmd.last_level = parse_last_level(arg.substr(levels_option.size() + 1));
        return true;
    }
    if (i + 1 >= argc) refuse_levels(" needs");
    cmd.last_level = parse_last_level(argv[++i]);
    return true;
}

}  // namespace

// Every argument is checked before any is acted on: an unknown one is
// refused wherever it stands, so that a mistyped option never passes
// unnoticed beside --help; so is a bad --levels. Of --help and --version,
// --help wins; --levels may be given once.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine cmd;
    bool levels_seen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (read_levels_option(arg, argc, argv, i, cmd, levels_seen)) continue;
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
    return "Usage: prefix4free\n"
           "       prefix4free --levels N\n"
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
           "  --levels N   last level, 2 to 63 (default 63); also --levels=N\n"
           "  -h, --help   show this help\n"
           "  --version    show the version\n"
           "\n"
           "Exit status: 0 after level N, and for --help and --version; 1 when\n"
           "memory runs out; 2 when a level file or standard output fails, when\n"
           "another run holds the directory, for a bad --levels and for any other\n"
           "argument (even beside --help); 4 on an internal error, a fault of the\n"
           "program.\n";
}

std::string version_text() { return std::string("prefix4free ") + PREFIX4FREE_VERSION + "\n"; }

}  // namespace prefix4free::levels
