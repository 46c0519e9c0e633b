// SPDX-License-Identifier: BSD-2-Clause
// The fuzz target's check, run on its seed corpus and on random inputs made
// of the bytes that matter to the record rules: the same agreement with the
// literal reading, in every build.

#include <gtest/gtest.h>

#include <dirent.h>

#include <random>
#include <string>
#include <vector>

#include "reader_check.hpp"
#include "test_support.hpp"

using namespace testing_support;

namespace {

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(PREFIX4FREE_FUZZ_CORPUS)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') files.push_back(std::string(PREFIX4FREE_FUZZ_CORPUS) + "/" + e->d_name);
        ::closedir(d);
    }
    return files;
}

}  // namespace

TEST(ReaderCorpus, EverySeedReadsAsTheRulesSayInAnyChunkSize) {
    ScratchDir dir;
    const std::vector<std::string> files = corpus_files();
    ASSERT_FALSE(files.empty()) << PREFIX4FREE_FUZZ_CORPUS;
    for (const std::string& file : files) {
        const std::string input = read_file(file);
        for (std::size_t chunk : {1, 2, 3, 7, 10, 11, 12, 37, 38, 39, 64, 4096, 1 << 20})
            EXPECT_EQ(reader_check::check(input, chunk, dir / "prev.txt"), "") << file << ", chunk " << chunk;
    }
}

TEST(ReaderCorpus, RandomRecordLikeInputs) {
    ScratchDir dir;
    std::mt19937 rng(1104);
    const std::string alphabet = "          0123456789012345678901234567890123456789++--\n\n\n\n*\t\r";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size()), length(0, 160), chunk(1, 64);
    for (int i = 0; i < 10000; ++i) {
        std::string input;
        for (std::size_t n = length(rng); n > 0; --n) {
            std::size_t c = pick(rng);
            input += c == alphabet.size() ? '\0' : alphabet[c];
        }
        const std::size_t k = chunk(rng);
        ASSERT_EQ(reader_check::check(input, k, dir / "prev.txt"), "") << "chunk " << k << ", input:\n" << input;
    }
}
