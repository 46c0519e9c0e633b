// SPDX-License-Identifier: BSD-2-Clause
#include "common/failure.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

namespace prefix4free {

namespace {

// Writes the pieces as one line on standard error in one call, so that
// lines from several threads do not interleave. It allocates nothing: it
// also reports that memory ran out.
void write_error_line(std::initializer_list<std::string_view> pieces) {
    iovec parts[8];
    int n = 0;
    for (std::string_view piece : pieces) {
        if (n == 7) break;
        parts[n++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    parts[n++] = {const_cast<char*>("\n"), 1};
    [[maybe_unused]] ssize_t written = ::writev(STDERR_FILENO, parts, n);
}

// Thread creation fails with these when the system is short of memory for
// a stack or of threads: the machine's limit, as for bad_alloc.
bool is_out_of_resources(const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
}

// A message as one line: a control character, such as a line feed in an
// argument it quotes, is shown by its escape (\n, \t, \x01), so that the
// error stays the one line that scripts and logs take it to be.
std::string one_line(std::string_view message) {
    std::string out;
    for (unsigned char c : message) {
        if (c >= 0x20 && c != 0x7f) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// "program: message" on one line; the message as it is should even the
// copy fail for want of memory.
void write_message_line(const char* program, std::string_view message) noexcept {
    try {
        const std::string line = one_line(message);
        write_error_line({program, ": ", line});
    } catch (...) {
        write_error_line({program, ": ", message});
    }
}

}  // namespace

void internal_error(const std::string& message) { throw InternalError(message); }

void print_error_line(const char* program, const std::string& message) {
    write_message_line(program, message);
}

int run_main(const char* program, const std::function<void()>& body) {
    try {
        body();
    } catch (const InternalError& e) {
        write_message_line(program, e.what());
        return exit_internal_error;
    } catch (const Failure& e) {
        write_message_line(program, e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        write_error_line({program, ": out of memory"});
        return exit_out_of_memory;
    } catch (const std::system_error& e) {
        if (is_out_of_resources(e)) {
            write_error_line({program, ": out of resources: ", e.what()});
            return exit_out_of_memory;
        }
        write_error_line({program, ": internal error: ", e.what()});
        return exit_internal_error;
    } catch (const std::exception& e) {
        // Nothing but a fault of the program gets here: every error of the
        // input, the files or the machine is a Failure or bad_alloc by now.
        write_error_line({program, ": internal error: ", e.what()});
        return exit_internal_error;
    } catch (...) {
        write_error_line({program, ": internal error: an exception of unknown type"});
        return exit_internal_error;
    }
    return 0;
}

}  // namespace prefix4free
