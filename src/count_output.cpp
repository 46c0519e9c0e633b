/*
 * Builds the report of a count as one string and writes text whole to a file descriptor, throwing
 * Failure when a write fails.
 */
#include "count_output.hpp"

#include <unistd.h>

#include <cerrno>

#include "failure.hpp"
#include "report.hpp"

std::string report_text(const LevelCounts& counts, int last_level) {
    std::string text;
    double sum = 0.5;
    for (int level = 2; level <= last_level; ++level) {
        const Int128 number = Int128(counts[std::size_t(level)]);
        // The sum carries over from level to level, so each line depends on the ones before it.
        sum = add_level_to_sum(sum, level, number);
        text += format_report(level, number, sum);
    }
    return text;
}

void write_text(int fd, const std::string& text, const char* name) {
    const char* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so ENOSPC stands in.
        if (n <= 0)
            throw Failure(std::string(name) + ": write error: " + system_reason(n < 0 ? errno : ENOSPC),
                          exit_file_error);
        data += n;
        size -= std::size_t(n);
    }
}
