// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The status line of the level being built (common/status_line.hpp), erased
// before the level's report and when SIGINT or SIGTERM stops the program.

#include "common/status_line.hpp"

namespace prefix4free::levels {

class LevelProgress {
public:
    LevelProgress(int level, unsigned long long input_bytes);
    LevelProgress(const LevelProgress&) = delete;
    LevelProgress& operator=(const LevelProgress&) = delete;

    void update(unsigned long long values_read, unsigned long long values_written,
                unsigned long long bytes_read);

private:
    StatusLine line_;  // erased when the progress ends
    int level_;
    unsigned long long input_bytes_;
};

}  // namespace prefix4free::levels
