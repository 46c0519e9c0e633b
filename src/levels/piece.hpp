// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A piece of a level: a run of whole lines of "prev.txt" and the records of
// its parents' kept children, ready to be written.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "common/int128.hpp"

namespace prefix4free::levels {

// Bytes that keep their capacity from one piece to the next.
class TextBuffer {
public:
    // Room for at least n bytes from the start; earlier contents are lost.
    char* room(std::size_t n);
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void set_size(std::size_t size) { size_ = size; }

private:
    std::unique_ptr<char[]> data_;  // left uninitialised: only what is written is touched
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// What is wrong with a record of a level read back.
enum class BadRecord { none, blank, out_of_range, not_ascending };

struct Piece {
    const char* begin = nullptr;  // the lines, in the reader's chunk
    const char* end = nullptr;
    unsigned chunk = 0;           // which of the reader's two chunks holds them
    // When checked: the range its parents' level must lie in, [low, high).
    bool checked = false;
    Int128 low = 0, high = 0;
    TextBuffer text;              // the children's records, in order
    std::size_t parents = 0;
    std::size_t children = 0;
    bool narrow = true;           // every record is record_bytes long
    bool malformed = false;       // the lines end at one that is not a record
    std::uint32_t lines_crc = 0;  // CRC-32 of [begin, end), when checked
    std::uint32_t text_crc = 0;   // CRC-32 of text
    // When checked: the first and last parent, and the first bad one (its
    // place among the parents, and what is wrong with it).
    Int128 first = 0, last = 0;
    std::size_t bad_at = 0;
    BadRecord bad = BadRecord::none;
    Int128 bad_value = 0, bad_before = 0;  // the bad parent, and the one before it in the piece
    bool ready = false;           // expanded (or failed): the lines are no longer needed
    std::exception_ptr error;
};

// Parses the piece's lines, tests the children of its parents and formats
// the kept ones; runs on any thread.
void expand_piece(Piece& piece);

// The bytes of the first `records` records of text[0, size).
std::size_t bytes_of_records(const char* text, std::size_t size, std::size_t records);

}  // namespace prefix4free::levels
