// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Level files as a whole: the writer and the reader of "array.txt" and
// "prev.txt", built on the record format.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/file_handle.hpp"
#include "common/int128.hpp"
#include "common/task_pool.hpp"
#include "levels/config.hpp"

namespace prefix4free::levels {

// Aligned blocks and a thread of their own for writing a large level file
// behind its producer: while one block goes to the disk the next is filled,
// so the disk never waits for a copy. Made once and kept for the whole run,
// so that no level faults in fresh buffers.
class WriteBehind {
public:
    WriteBehind();
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    std::size_t blocks() const { return blocks_.size(); }
    char* block(std::size_t i) const { return blocks_[i]; }
    TaskPool& io() { return io_; }

private:
    std::vector<char*> blocks_;
    TaskPool io_;
};

// The two chunk buffers of a reader, kept from one level to the next.
struct ReadBuffers {
    std::unique_ptr<char[]> data[2];  // left uninitialised: only what is read is touched
    std::size_t bytes = 0;
};

// Writes one level file from its start, as a file of the program's own
// (level_open.hpp: always a new file, a link in its place replaced, never
// written through; anything but a regular file there refused).
// A large level goes out with direct I/O in big aligned blocks where the
// file system allows it: that is the disk's pace.
// A small one goes through the page cache in small writes, which return at
// memory speed and leave the file cached for the next level to read. The
// bytes are the same either way.
class LevelWriter {
public:
    // what names the work for messages, as in "building level 7".
    // block_bytes 0: the usual size for the kind of writes chosen. With
    // behind, direct writes of whole blocks go out on its thread (and in
    // its blocks of config::write_block_bytes, whatever block_bytes says).
    LevelWriter(std::string name, std::string what, bool large = true, std::size_t block_bytes = 0,
                WriteBehind* behind = nullptr);
    ~LevelWriter();
    LevelWriter(const LevelWriter&) = delete;
    LevelWriter& operator=(const LevelWriter&) = delete;

    void write(const Int128* values, std::size_t count);
    // Appends already formatted records.
    void write_bytes(const char* data, std::size_t size);
    // Hands every record written so far to the operating system.
    void flush();
    // Flushes and closes; any failure throws.
    void close();
    // After a failure: waits for the writes still going, closes the file
    // and removes it. Returns 0 or the errno of the failed removal.
    int discard() noexcept;

    bool direct() const { return direct_ >= 0; }
    // A write, flush or close has failed: the file lacks records.
    bool failed() const { return failed_; }
    unsigned long long bytes_written() const { return file_offset_ + length_; }

private:
    // Sends what buffer_ holds: a full block (all false) or everything.
    void write_buffer(bool all);
    // Hands buffer_ to the write-behind thread and moves on to its next block.
    void queue_block();
    // One whole block at a file offset, direct while the file system takes it.
    void write_block_at(const char* data, std::size_t size, unsigned long long offset);
    void wait_in_flight();
    void wait_in_flight_quietly() noexcept;
    // The write loops of the two descriptors; the direct one returns how
    // much it wrote before the file system stopped taking direct writes.
    std::size_t pwrite_direct(const char* data, std::size_t size, unsigned long long offset);
    void pwrite_buffered(const char* data, std::size_t size, unsigned long long offset);
    // The first size bytes of buffer_ are in the file: they leave it.
    void drop_written(std::size_t size);
    [[noreturn]] void fail(const char* action, int err) const;
    [[noreturn]] void fail(const char* action, const std::string& reason) const;

    std::string name_;
    std::string what_;
    FileHandle buffered_;
    FileHandle direct_fd_;
    std::atomic<int> direct_{-1};           // direct_fd_ while direct writes work
    mutable std::atomic<bool> failed_{false};
    char* owned_ = nullptr;                 // the buffer when not writing behind
    char* buffer_ = nullptr;                // the block being filled
    WriteBehind* behind_ = nullptr;
    std::vector<std::future<void>> in_flight_;  // per block of behind_
    std::size_t current_ = 0;               // index of buffer_ in behind_
    std::size_t block_ = 0;                 // bytes per write call
    std::size_t length_ = 0;                // bytes in buffer_
    unsigned long long file_offset_ = 0;    // file offset of buffer_[0]
};

// Reads one level file from its start, in large chunks of whole lines. A
// missing file is created empty; anything but a regular file is refused. Lines longer than the reader can use are
// cut after their significant bytes.
class LevelReader {
public:
    // reuse: buffers kept from an earlier reader, grown if too small.
    LevelReader(std::string name, std::string what,
                std::size_t chunk_bytes = config::read_chunk_bytes, ReadBuffers* reuse = nullptr);
    ~LevelReader();
    LevelReader(const LevelReader&) = delete;
    LevelReader& operator=(const LevelReader&) = delete;

    // Gives the next run of whole lines; false at the end of the file.
    // The run stays valid until the call after the next one, so that one
    // run can be parsed while the next is read.
    bool next(const char*& begin, const char*& end);
    // May be asked from any thread while another reads.
    unsigned long long bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }
    unsigned long long file_size() const { return file_size_; }
    void close();
    // Closes without waiting (nothing is lost closing a file only read).
    void close_in_background();

    // Runs body(i) for i in [0, count) at once and waits; lets the reader
    // fill a chunk of a regular file with several reads side by side.
    using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;
    void read_in_parallel(ParallelFor parallel_for) { parallel_for_ = std::move(parallel_for); }

private:
    std::size_t read_some(char* into, std::size_t room);
    std::size_t read_at(char* into, std::size_t size, unsigned long long offset);
    [[noreturn]] void fail(const char* action, const std::string& reason) const;
    std::string name_;
    std::string what_;
    FileHandle fd_;
    ReadBuffers owned_;
    char* buffers_[2] = {nullptr, nullptr};
    std::size_t buffer_bytes_ = 0;
    int current_ = 0;
    std::size_t carry_ = 0;      // bytes of an unfinished line kept at the front
    std::size_t pending_ = 0;    // bytes after the run last handed out, still to hand
    std::size_t pending_at_ = 0;
    bool eof_ = false;
    bool skipping_ = false;  // dropping the rest of a cut line
    std::atomic<unsigned long long> bytes_read_{0};
    unsigned long long file_size_ = 0;
    ParallelFor parallel_for_;
};

// What a level file held when the program wrote it: its records, its
// bytes and their CRC-32 (crc32.hpp), by which the level built on it tells
// whether it is still that file.
struct WrittenLevel {
    int level = 0;
    Int128 records = 0;
    unsigned long long bytes = 0;
    std::uint32_t crc32 = 0;
};

// Writes a level file holding exactly the given values, of level level.
WrittenLevel write_level_file(const std::string& name, const std::vector<Int128>& values,
                              const std::string& what, int level = 1);

}  // namespace prefix4free::levels
