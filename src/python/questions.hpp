// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The module's questions of the sequence beside the level counts:
// is_member, membership, count_range, count_up_to, values, nth, Members.
#include <pybind11/pybind11.h>

namespace prefix4free::python {

void add_questions(pybind11::module_& m);

}  // namespace prefix4free::python
