// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The program's one error path: every failure becomes a Failure carrying
// the message and the exit status, caught once in main. A fault of the
// program itself is an InternalError instead, with a status of its own.

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace prefix4free {

// Memory (or a thread to work on) could not be obtained: the machine's
// limit, not a fault of the input or the program.
inline constexpr int exit_out_of_memory = 1;
inline constexpr int exit_file_error = 2;
// A broken invariant: a fault of the program, to be reported, never the user's.
inline constexpr int exit_internal_error = 4;

class Failure : public std::runtime_error {
public:
    Failure(const std::string& message, int status)
        : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// A broken invariant. Deliberately not a Failure: the handlers that report a
// user's error (or save a checkpoint on one) must never take it for one.
class InternalError : public std::logic_error {
public:
    explicit InternalError(const std::string& message)
        : std::logic_error("internal error: " + message) {}
};

// Throws an InternalError with message: a check that cannot fail did.
[[noreturn]] void internal_error(const std::string& message);

// The system's reason for errno value err, as strerror words it.
inline std::string system_reason(int err) { return std::strerror(err); }

// Writes "program: message" as one line on standard error, best effort (a
// control character in the message shown by its escape, as run_main does).
void print_error_line(const char* program, const std::string& message);

// Runs body, the whole work of a program, and returns the exit status: 0,
// or that of the Failure it threw, printed as "program: message". Running
// out of memory outside a Failure is status 1 with "out of memory"; an
// InternalError, or any other exception (the standard library's logic
// errors among them), is status 4 with "internal error: ...".
int run_main(const char* program, const std::function<void()>& body);

}  // namespace prefix4free
