// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The arguments that every call of the module reads alike, so that one
// rule holds for each whichever call takes it.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace prefix4free::python {

// A kernel argument: None ("auto") or a str, refused with a ValueError when
// it holds a NUL, which the C interface's string would cut short, so that
// "portable\0x" is never taken for "portable".
std::optional<std::string> kernel_argument(const pybind11::handle& kernel);

}  // namespace prefix4free::python
