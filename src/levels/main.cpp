// SPDX-License-Identifier: BSD-2-Clause
// prefix4free: counts, level by level, the integers whose every binary
// prefix is fourth-power-free. No argument runs the levels, --levels N up
// to level N, --threads N on N workers; --help and --version print and exit.

#include <signal.h>
#include <unistd.h>

#include "common/failure.hpp"
#include "common/report.hpp"
#include "levels/command_line.hpp"
#include "levels/run.hpp"

namespace prefix4free::levels {

namespace {

void run(const CommandLine& cmd) {
    switch (cmd.kind) {
    case CommandLine::help:
        write_text(STDOUT_FILENO, usage_text(), "standard output");
        return;
    case CommandLine::version:
        write_text(STDOUT_FILENO, version_text(), "standard output");
        return;
    case CommandLine::run:
        // A file-size limit must end a level with a message, not kill the
        // run silently: ignored, it turns into EFBIG on the write.
        ::signal(SIGXFSZ, SIG_IGN);
        run_levels(cmd.last_level, cmd.threads);
        return;
    }
}

}  // namespace

}  // namespace prefix4free::levels

int main(int argc, char** argv) {
    using namespace prefix4free::levels;
    return prefix4free::run_main("prefix4free", [argc, argv] { run(parse_command_line(argc, argv)); });
}
