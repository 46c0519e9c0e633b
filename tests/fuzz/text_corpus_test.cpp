// SPDX-License-Identifier: BSD-2-Clause
// The counter's text readers' fuzz checks, run on their seed corpora and on
// mutations of every seed (flipped bytes, cuts, changed digits), in every
// build: each input refused with a Failure or read back as written.

#include <gtest/gtest.h>

#include <dirent.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "text_check.hpp"

namespace {

// A directory that cannot be opened gives the same empty list as one without seeds, and the test
// refuses both. The order is whatever readdir yields.
std::vector<std::string> seeds(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    return files;
}

// Makes one to three edits: kind yields 0 to 3, and % 3 folds 3 back to 0, so a single edit comes
// up half the time. The loop ends once the text is empty, which keeps rng() % text.size() from
// dividing by zero.
std::string mutated(std::string text, std::mt19937& rng) {
    const char digits[] = "0123456789 \n";
    std::uniform_int_distribution<int> kind(0, 3);
    for (int n = 1 + kind(rng) % 3; n > 0 && !text.empty(); --n) {
        const std::size_t at = rng() % text.size();
        switch (kind(rng)) {
        case 0: text[at] ^= char(1 << (rng() % 8)); break;
        case 1: text.resize(at); break;
        // The - 1 leaves out the string's closing NUL, so the pick is among 12 characters: ten
        // digits, a blank and a line feed.
        case 2: text[at] = digits[rng() % (sizeof digits - 1)]; break;
        default: text.insert(at, 1, digits[rng() % 10]); break;
        }
    }
    return text;
}

struct Reader {
    std::string name;
    std::string corpus;
    // An empty result means the input passed; other text is the complaint gtest prints.
    std::string (*check)(const std::string&);
};

std::ostream& operator<<(std::ostream& os, const Reader& r) { return os << r.name; }

class TextReaderCorpus : public ::testing::TestWithParam<Reader> {};

TEST_P(TextReaderCorpus, EverySeedAndItsMutationsAreReadOrRefused) {
    const std::vector<std::string> files = seeds(GetParam().corpus);
    ASSERT_FALSE(files.empty()) << GetParam().corpus;
    // One generator serves all files in turn, so a file's mutations depend on the files before it.
    std::mt19937 rng(1217);
    for (const std::string& file : files) {
        const std::string seed = testing_support::read_file(file);
        EXPECT_EQ(GetParam().check(seed), "") << file;
        for (int i = 0; i < 3000; ++i) {
            const std::string input = mutated(seed, rng);
            // Stops at the first bad mutation, whereas a bad seed above is noted and the run goes
            // on.
            ASSERT_EQ(GetParam().check(input), "") << file << ", mutated:\n" << input;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Count, TextReaderCorpus,
    ::testing::Values(Reader{"Checkpoint", PREFIX4FREE_FUZZ_DIR "/checkpoint_corpus", text_check::checkpoint},
                      Reader{"Partial", PREFIX4FREE_FUZZ_DIR "/partial_corpus", text_check::partial},
                      Reader{"Tally", PREFIX4FREE_FUZZ_DIR "/tally_corpus", text_check::tally}),
    [](const ::testing::TestParamInfo<Reader>& info) { return info.param.name; });

}  // namespace
