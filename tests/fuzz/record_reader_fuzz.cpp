// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target: any bytes as a level file must read as the literal
// reading of the record rules says, whole or in small chunks, without a
// crash or a hang. The first byte also picks the chunk size.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader_check.hpp"

namespace {

std::string scratch_dir;

void remove_scratch() {
    std::remove((scratch_dir + "/prev.txt").c_str());
    ::rmdir(scratch_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/record-reader-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    scratch_dir = tmpl;
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    const std::string diff = reader_check::check(input, chunk, scratch_dir + "/prev.txt");
    if (!diff.empty()) {
        std::fprintf(stderr, "record reader disagrees with the rules: %s\n", diff.c_str());
        std::abort();
    }
    return 0;
}
