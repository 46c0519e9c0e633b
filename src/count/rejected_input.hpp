// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Input the user gave that the counter cannot take: a bad command line, an
// unusable partial result or checkpoint. All end with exit_usage.

#include <string>

#include "common/failure.hpp"
#include "count/config.hpp"

namespace prefix4free::counter {

[[noreturn]] inline void reject_input(const std::string& message) {
    throw Failure(message, config::exit_usage);
}

}  // namespace prefix4free::counter
