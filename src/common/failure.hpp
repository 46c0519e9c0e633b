// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The program's one error path: every failure becomes a Failure carrying
// the message and the exit status, caught once in main.

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace prefix4free {

inline constexpr int exit_out_of_memory = 1;
inline constexpr int exit_file_error = 2;

class Failure : public std::runtime_error {
public:
    Failure(const std::string& message, int status)
        : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The system's reason for errno value err, as strerror words it.
inline std::string system_reason(int err) { return std::strerror(err); }

// Writes "program: message" as one line on standard error, best effort.
void print_error_line(const char* program, const std::string& message);

// Runs body, the whole work of a program, and returns the exit status: 0,
// or that of the failure it threw, printed as "program: message". Running
// out of memory outside a Failure is status 1 with "out of memory".
int run_main(const char* program, const std::function<void()>& body);

}  // namespace prefix4free
