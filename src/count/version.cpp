// SPDX-License-Identifier: BSD-2-Clause
#include "count/version.hpp"

#ifndef PREFIX4FREE_VERSION
// Lets this file compile where the build passes no version to it.
#define PREFIX4FREE_VERSION "unknown"
#endif

namespace prefix4free {

const char* library_version() { return PREFIX4FREE_VERSION; }

}  // namespace prefix4free
