#pragma once
// Level files as a whole: the writer and the reader of "array.txt" and
// "prev.txt", built on the record format.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_handle.hpp"
#include "common/int128.hpp"
#include "levels/config.hpp"

// Writes one level file from its start: created with mode 0666 less the
// umask, and truncated. A large level goes out with direct I/O in big
// aligned blocks where the file system allows it: that is the disk's pace.
// A small one goes through the page cache in small writes, which return at
// memory speed and leave the file cached for the next level to read. The
// bytes are the same either way.
class LevelWriter {
public:
    // what names the work for messages, as in "building level 7".
    // block_bytes 0: the usual size for the kind of writes chosen.
    LevelWriter(std::string name, std::string what, bool large = true, std::size_t block_bytes = 0);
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

    bool direct() const { return direct_ >= 0; }
    unsigned long long bytes_written() const { return file_offset_ + length_; }

private:
    void write_out(bool all);
    std::size_t put_direct(const char* data, std::size_t size, unsigned long long offset);
    void put_buffered(const char* data, std::size_t size, unsigned long long offset);
    void consume(std::size_t size);
    [[noreturn]] void fail(const char* action, int err) const;

    std::string name_;
    std::string what_;
    FileHandle buffered_;
    FileHandle direct_fd_;
    int direct_ = -1;                       // direct_fd_ while direct writes work
    bool seekable_ = false;
    char* buffer_ = nullptr;
    std::size_t block_ = 0;                 // bytes per write call
    std::size_t length_ = 0;                // bytes in buffer_
    unsigned long long file_offset_ = 0;    // file offset of buffer_[0]
};

// Reads one level file from its start, in large chunks of whole lines. A
// missing file is created empty. Lines longer than the reader can use are
// cut after their significant bytes.
class LevelReader {
public:
    LevelReader(std::string name, std::string what,
                std::size_t chunk_bytes = config::read_chunk_bytes);
    ~LevelReader();
    LevelReader(const LevelReader&) = delete;
    LevelReader& operator=(const LevelReader&) = delete;

    // Gives the next run of whole lines; false at the end of the file.
    // The run stays valid until the call after the next one, so that one
    // run can be parsed while the next is read.
    bool next(const char*& begin, const char*& end);
    unsigned long long bytes_read() const { return bytes_read_; }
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
    std::string name_;
    std::string what_;
    FileHandle fd_;
    std::unique_ptr<char[]> buffers_[2];  // left uninitialised: only what is read is touched
    std::size_t buffer_bytes_ = 0;
    int current_ = 0;
    std::size_t carry_ = 0;      // bytes of an unfinished line kept at the front
    std::size_t pending_ = 0;    // bytes after the run last handed out, still to hand
    std::size_t pending_at_ = 0;
    bool eof_ = false;
    bool skipping_ = false;  // dropping the rest of a cut line
    unsigned long long bytes_read_ = 0;
    unsigned long long file_size_ = 0;
    bool regular_ = false;
    ParallelFor parallel_for_;
};

// Writes a level file holding exactly the given values.
void write_level_file(const std::string& name, const std::vector<Int128>& values,
                      const std::string& what);
