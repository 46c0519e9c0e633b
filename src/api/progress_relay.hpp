// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The options' progress callback as a count or a question sees it: called
// about every progress_seconds with the work done, its first true answer
// the stop request.

#include <algorithm>
#include <cxxabi.h>
#include <exception>
#include <string>

#include "count/count_job.hpp"
#include "prefix4free/prefix4free.h"

namespace prefix4free::api {

// The options' progress_seconds in milliseconds (0: the default), checked
// with or without a callback.
int progress_ms(double seconds);

// The count's progress, handed to the caller's callback; its first nonzero
// answer becomes the count's stop request.
// A C++ exception the callback throws (a C callback has none; a C++ one
// should not throw through a C interface) stops the count too, and is told
// as the callback's, not as a fault of the library.
struct ProgressRelay {
    const prefix4free_options& options;
    bool stop = false;
    std::string thrown;  // what the callback threw, when it did

    void observe(const counter::Progress& p) {
        if (stop) return;
        const std::uint64_t work_done = p.work_done.load(std::memory_order_relaxed);
        const double share = p.work ? std::min(1.0, double(work_done) / double(p.work)) : 1.0;
        try {
            stop = options.progress(options.progress_user, p.subtrees_done.load(std::memory_order_relaxed),
                                    p.subtrees, share) != 0;
        } catch (abi::__forced_unwind&) {
            throw;  // a cancelled thread unwinds on
        } catch (const std::exception& e) {
            thrown = std::string("the progress callback threw an exception (") + e.what() + "), which stopped the count";
            stop = true;
        } catch (...) {
            thrown = "the progress callback threw an exception of unknown type, which stopped the count";
            stop = true;
        }
    }
};

}  // namespace prefix4free::api
