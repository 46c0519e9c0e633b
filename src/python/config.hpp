// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Fixed values and tuning knobs of the Python module, each with its reason.

namespace prefix4free::python::config {

// Seconds between the counting thread's visits to Python (the progress
// callable and the check for Ctrl-C): often enough that a stop feels
// immediate, rarely enough that taking the GIL costs nothing measurable.
inline constexpr double progress_seconds = 0.25;

}  // namespace prefix4free::python::config
