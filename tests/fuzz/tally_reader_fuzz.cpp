// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target: any bytes as a question's tally are refused with a Failure or
// read back as written (tests/fuzz/text_check.hpp), without a crash or a hang.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string wrong = text_check::tally(std::string(reinterpret_cast<const char*>(data), size));
    if (!wrong.empty()) {
        std::fprintf(stderr, "tally reader: %s\n", wrong.c_str());
        std::abort();
    }
    return 0;
}
