// SPDX-License-Identifier: BSD-2-Clause
#include "common/failure.hpp"

#include <unistd.h>

#include <new>

namespace prefix4free {

void print_error_line(const char* program, const std::string& message) {
    const std::string line = std::string(program) + ": " + message + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

int run_main(const char* program, const std::function<void()>& body) {
    try {
        body();
    } catch (const Failure& e) {
        print_error_line(program, e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        print_error_line(program, "out of memory");
        return exit_out_of_memory;
    } catch (const std::exception& e) {
        print_error_line(program, e.what());
        return exit_out_of_memory;
    }
    return 0;
}

}  // namespace prefix4free
