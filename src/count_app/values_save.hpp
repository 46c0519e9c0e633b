// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// --values with --checkpoint: what a run has written to its output (a
// regular file), saved as a count's checkpoint is saved, so that the same
// command appending to the same file goes on after the last value saved.
//
// Its text (this is the one description of it):
//   prefix4free-count values <format version>
//   range <A> <B> format <0 report, 1 bfile>
//   written <members> last <value, 0: none> bytes <the output's size after it>
//   end
//   checksum <16 hex digits>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "count_app/output_format.hpp"

namespace prefix4free::counter {
class SaveFiles;
}

namespace prefix4free::count_app {

class ValuesSave {
public:
    // Locks and reads path. The output fd must be a regular file; with a
    // save there, it must hold the bytes the save counted, ending in the
    // line of its last value, and is cut back to them (what a stopped run
    // wrote after its last save goes). A Failure (exit_usage) otherwise,
    // before anything is written. below: the members below a, from which a
    // b-file numbers its lines.
    ValuesSave(const std::string& path, double seconds, int fd, std::uint64_t a, std::uint64_t b,
               OutputFormat format, std::uint64_t below);
    ~ValuesSave();

    // The first value still to write, and the members written before it.
    std::uint64_t from() const { return last_ ? last_ + 1 : a_; }
    std::uint64_t written() const { return written_; }
    // Whether every member of the range was written (the save is of the
    // whole answer).
    bool done() const { return last_ == b_; }

    // After the lines of count more members, the last of them last, have
    // gone to fd: a save when due (or now).
    void wrote(std::uint64_t count, std::uint64_t last, bool now = false);
    // The end: every member written, saved so.
    void finish();
    // What the stop line says of the save.
    std::string kept() const;

private:
    void save();

    std::unique_ptr<counter::SaveFiles> files_;
    std::chrono::steady_clock::duration every_;
    std::chrono::steady_clock::time_point next_save_;
    int fd_;
    std::uint64_t a_, b_;
    OutputFormat format_;
    std::uint64_t written_ = 0, last_ = 0, bytes_ = 0;
};

}  // namespace prefix4free::count_app
