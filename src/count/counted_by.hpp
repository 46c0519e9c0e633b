// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Which kernels counted a result: what checkpoints and partial results keep
// of a count's provenance, so that a resumed or merged count names every
// kernel that counted any of it, and says so when an older file kept none.

#include <algorithm>
#include <string>
#include <vector>

namespace prefix4free::counter {

struct CountedBy {
    std::vector<std::string> kernels;  // in the order they first counted, each once
    bool unrecorded = false;           // some of it came from a file that keeps no kernel

    void add(const std::string& kernel) {
        if (std::find(kernels.begin(), kernels.end(), kernel) == kernels.end()) kernels.push_back(kernel);
    }
    void add(const CountedBy& other) {
        for (const std::string& k : other.kernels) add(k);
        unrecorded = unrecorded || other.unrecorded;
    }
    bool empty() const { return kernels.empty() && !unrecorded; }
    bool operator==(const CountedBy&) const = default;
};

// The word a file's "kernels" line has for the part that older files left
// unrecorded; no kernel is named so.
inline constexpr const char* unrecorded_word = "unrecorded";

// The words of a "kernels" line after its key.
inline std::vector<std::string> counted_by_words(const CountedBy& by) {
    std::vector<std::string> words = by.kernels;
    if (by.unrecorded) words.push_back(unrecorded_word);
    return words;
}

// A kernel's name as files may hold it: lower-case letters, digits and '_',
// so that it needs no quoting in JSON or on a line of words. Names are not
// checked against this build's kernels: a checkpoint may come from a machine
// of another architecture.
inline bool is_kernel_word(const std::string& word) {
    return !word.empty() && word.size() <= 32 &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace prefix4free::counter
