// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The command line of prefix4free: no argument runs the levels, --levels N
// stops after level N, --threads N expands on N worker threads; --help and
// --version print and touch no file; anything else is refused, beside them
// too.

#include <string>

#include "levels/config.hpp"

namespace prefix4free::levels {

struct CommandLine {
    enum Kind { run, help, version } kind = run;
    int last_level = config::last_level;  // the last level built and reported
    unsigned threads = 0;                 // worker threads; 0: every processor the process may run on
};

// Reads the arguments after the program's name; a refused one throws a
// Failure of status 2 whose message points at --help.
CommandLine parse_command_line(int argc, char** argv);

std::string usage_text();
std::string version_text();

}  // namespace prefix4free::levels
