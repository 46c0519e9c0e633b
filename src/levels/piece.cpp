// SPDX-License-Identifier: BSD-2-Clause
#include "levels/piece.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fourth_power.hpp"
#include "common/int128.hpp"
#include "levels/config.hpp"
#include "levels/crc32.hpp"
#include "levels/records.hpp"

namespace prefix4free::levels {

// Turns a run of parent lines into the records of those children, 2n and 2n+1 for each parent n,
// that are fourth-power-free. expand_piece parses the lines, checks the parents if asked, sizes
// the text buffer for the worst case, then picks children by a sieve over their whole window or by
// testing each one; either way they come out in the parents' order. Working storage belongs to the
// thread and results to the Piece, so threads may expand different pieces at once, but not the
// same one.
char* TextBuffer::room(std::size_t n) {
    if (n > capacity_) {
        data_.reset();
        // A little extra, so that the next piece rarely has to grow it again.
        capacity_ = n + n / 8;
        data_.reset(new char[capacity_]);
    }
    size_ = 0;
    return data_.get();
}

namespace {

// Parents that ascend, all below 2^62, and close enough together that a
// sieve over their children's window costs less than testing each child.
bool sievable(const std::vector<Int128>& parents) {
    // The empty test must come first, since front() and back() need an element. Checking only the
    // two ends bounds every parent once the loop below has proved the order.
    if (parents.empty() || parents.front() < 0 || parents.back() >= Int128(FourthPowerSieve::max_value / 2))
        return false;
    for (std::size_t i = 1; i < parents.size(); ++i)
        if (parents[i] <= parents[i - 1]) return false;
    // Counts the integers from 2*front to 2*back+1: parents 100 to 200 give 202, namely 200 to
    // 401.
    Int128 span = 2 * (parents.back() - parents.front()) + 2;
    return span <= Int128(config::sieve_max_sparseness * parents.size() + 4096);
}

// Most bytes a child's record can take.
std::size_t widest_child_record(const std::vector<Int128>& parents) {
    Int128 widest = 0;
    for (Int128 n : parents) widest = std::max(widest, n < 0 ? -n : n);
    // 2*widest+1 also bounds the children of negative parents. A widest parent of 5000000000 gives
    // 10000000001, eleven digits, hence 13 bytes with sign and line feed.
    return record_bytes_up_to(2 * widest + 1);
}

inline char* append_child_record(char* out, std::uint64_t child) {
    return child < 10000000000ULL ? format_narrow_record(out, child) : format_record(out, Int128(child));
}

// Whether the line of the index-th record of [begin, end) holds nothing but
// blanks in its field.
bool blank_record(const char* begin, const char* end, std::size_t index) {
    const char* line = begin + bytes_of_records(begin, std::size_t(end - begin), index);
    for (int i = 0; i < config::record_field && line + i != end && line[i] != '\n'; ++i)
        if (line[i] != ' ') return false;
    return true;
}

// The piece's lines summed, and its parents checked: each within the
// level's range, each above the one before.
void check_parents(Piece& piece, const std::vector<Int128>& parents) {
    piece.lines_crc = crc32_update(0, piece.begin, std::size_t(piece.end - piece.begin));
    piece.bad = BadRecord::none;
    if (parents.empty()) return;
    piece.first = parents.front();
    piece.last = parents.back();
    for (std::size_t i = 0; i < parents.size(); ++i) {
        const Int128 n = parents[i];
        BadRecord why = BadRecord::none;
        // A blank field parses as 0, so only a zero outside the range needs its text looked at.
        if (n < piece.low || n >= piece.high)
            why = n == 0 && blank_record(piece.begin, piece.end, i) ? BadRecord::blank : BadRecord::out_of_range;
        else if (i > 0 && n <= parents[i - 1])
            why = BadRecord::not_ascending;
        if (why != BadRecord::none) {
            piece.bad = why;
            piece.bad_at = i;
            piece.bad_value = n;
            piece.bad_before = i > 0 ? parents[i - 1] : 0;
            return;
        }
    }
}

}  // namespace

void expand_piece(Piece& piece) {
    thread_local std::vector<Int128> parents;
    thread_local FourthPowerSieve sieve;
    parents.clear();
    // Parents parsed before a malformed line stay in the vector and are still expanded.
    piece.malformed = !parse_lines(piece.begin, piece.end, parents);
    piece.parents = parents.size();
    if (piece.checked) check_parents(piece, parents);
    // Room for two children per parent at the widest size, which is why the loops below write
    // without bounds checks.
    char* const start = piece.text.room(2 * parents.size() * widest_child_record(parents));
    char* out = start;
    std::size_t children = 0;
    if (sievable(parents)) {
        const std::uint64_t lo = 2 * std::uint64_t(parents.front());
        // Parents 5 to 8 give lo = 10 and length 8, covering 10 to 17.
        sieve.sieve(lo, 2 * std::uint64_t(parents.back()) + 2 - lo);
        for (Int128 n : parents) {
            const std::uint64_t c = 2 * std::uint64_t(n);
            const bool even = sieve.is_free(c), odd = sieve.is_free(c + 1);
            if (even) out = append_child_record(out, c);
            if (odd) out = append_child_record(out, c + 1);
            children += std::size_t(even) + std::size_t(odd);
        }
    } else {
        // Takes negative, repeated, unordered or widely spread parents, which the sieve path
        // excludes.
        for (Int128 n : parents)
            for (Int128 c : {2 * n, 2 * n + 1})
                if (is_fourth_power_free(c)) {
                    out = format_record(out, c);
                    ++children;
                }
    }
    piece.text.set_size(std::size_t(out - start));
    piece.text_crc = crc32_update(0, start, piece.text.size());
    piece.children = children;
    // No record is shorter than record_bytes, so the total matches only if none is longer.
    piece.narrow = piece.text.size() == children * std::size_t(config::record_bytes);
}

std::size_t bytes_of_records(const char* text, std::size_t size, std::size_t records) {
    const char* p = text;
    const char* const end = text + size;
    for (std::size_t i = 0; i < records && p != end; ++i) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        // A last line without a line feed counts as a record and ends the walk.
        p = nl ? nl + 1 : end;
    }
    return std::size_t(p - text);
}

}  // namespace prefix4free::levels
