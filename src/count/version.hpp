// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The version of this build, as the programs, their formats and the library
// report it; CMake gives it to version.cpp alone.

namespace prefix4free {

const char* library_version();

}  // namespace prefix4free
