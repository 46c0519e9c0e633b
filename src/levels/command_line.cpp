// SPDX-License-Identifier: BSD-2-Clause
#include "levels/command_line.hpp"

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

}  // namespace

// Every argument is checked before any is acted on: an unknown one is
// refused wherever it stands, so that a mistyped option never passes
// unnoticed beside --help. Of --help and --version, --help wins.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine cmd;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
           "       prefix4free --help | --version\n"
           "\n"
           "Builds, level by level, the integers whose every binary prefix is\n"
           "fourth-power-free, and after each of the levels 2 to 63 prints its\n"
           "number, its count and a running sum on standard output.\n"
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
           "  -h, --help   show this help\n"
           "  --version    show the version\n"
           "\n"
           "Exit status: 0 after level 63, and for --help and --version; 1 when\n"
           "memory runs out; 2 when a level file or standard output fails, when\n"
           "another run holds the directory, and for any other argument (even\n"
           "beside --help); 4 on an internal error, a fault of the program.\n";
}

std::string version_text() { return std::string("prefix4free ") + PREFIX4FREE_VERSION + "\n"; }

}  // namespace prefix4free::levels
