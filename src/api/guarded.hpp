// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What every file of the C interface shares: guarded(), the one place where
// the counter's exceptions become a status and a message for
// prefix4free_last_error() (a library must neither print nor end its
// caller's process), the refusals of bad arguments, and the kernel by name.

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "api/config.hpp"
#include "common/failure.hpp"
#include "count/core.hpp"
#include "prefix4free/prefix4free.h"

namespace prefix4free::api {

// The message of the calling thread's last failure.
inline thread_local std::string last_error_message;

// A failure of a call, as the C caller sees it.
struct CallError {
    prefix4free_status status;
    std::string message;
};

[[noreturn]] inline void refuse(prefix4free_status status, const std::string& message) {
    throw CallError{status, message};
}

inline prefix4free_status fail(prefix4free_status status, const std::string& message) {
    last_error_message = message;
    return status;
}

// Runs body: PREFIX4FREE_OK when it returns, else the status of what it
// threw, with the message kept for prefix4free_last_error(). Nothing
// escapes: an exception through a C caller's frames would end its process.
template <typename Body>
prefix4free_status guarded(Body&& body) noexcept {
    try {
        body();
        return PREFIX4FREE_OK;
    } catch (const CallError& e) {
        return fail(e.status, e.message);
    } catch (const counter::CountStopped&) {
        return fail(PREFIX4FREE_STOPPED, "the progress callback stopped the count");
    } catch (const counter::QuestionStopped&) {
        return fail(PREFIX4FREE_STOPPED, "the progress callback stopped the question");
    } catch (const std::bad_alloc&) {
        return fail(PREFIX4FREE_OUT_OF_MEMORY, "out of memory");
    } catch (const Failure& e) {
        // The count takes no files: its only Failures are memory and
        // threads, and anything else is input it refused.
        return fail(e.status() == exit_out_of_memory ? PREFIX4FREE_OUT_OF_MEMORY : PREFIX4FREE_INVALID_ARGUMENT,
                    e.what());
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return fail(PREFIX4FREE_INTERNAL_ERROR,
                    what.rfind("internal error: ", 0) == 0 ? what : "internal error: " + what);
    } catch (...) {
        return fail(PREFIX4FREE_INTERNAL_ERROR, "internal error: an exception of unknown type");
    }
}

template <typename T>
T& required(T* pointer, const char* name) {
    if (!pointer) refuse(PREFIX4FREE_INVALID_ARGUMENT, std::string(name) + " is NULL");
    return *pointer;
}

inline counter::Kernel kernel_of(const char* name) {
    const counter::KernelChoice choice = counter::choose_kernel(name ? name : "auto");
    switch (choice.outcome) {
    case counter::KernelChoice::unknown: refuse(PREFIX4FREE_UNKNOWN_KERNEL, choice.why);
    case counter::KernelChoice::cannot_run: refuse(PREFIX4FREE_KERNEL_CANNOT_RUN, choice.why);
    case counter::KernelChoice::chosen: break;
    }
    return choice.kernel;
}

// The caller's options over the defaults: those of its header's fields,
// which size says, the rest as they are. A size no header of this soname
// had is a struct that was never filled in, or one from a newer header.
inline prefix4free_options options_of(const prefix4free_options* given) {
    prefix4free_options options;
    prefix4free_default_options(&options);
    if (!given) return options;
    if (given->size < config::first_options_size || given->size > sizeof options)
        refuse(PREFIX4FREE_INVALID_ARGUMENT, "options of size " + std::to_string(given->size) + " are not from " +
                                                 std::to_string(config::first_options_size) + " to " +
                                                 std::to_string(sizeof options) +
                                                 " bytes (prefix4free_default_options sets it)");
    std::memcpy(&options, given, given->size);
    return options;
}

}  // namespace prefix4free::api
