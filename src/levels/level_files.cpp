// SPDX-License-Identifier: BSD-2-Clause
#include "levels/level_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "common/failure.hpp"
#include "common/posix_io.hpp"
#include "common/task_pool.hpp"
#include "levels/crc32.hpp"
#include "levels/level_open.hpp"
#include "levels/records.hpp"

namespace prefix4free::levels {

namespace {

// Room for a block plus one more record, rounded to the alignment.
std::size_t buffer_room(std::size_t block) {
    std::size_t room = block + record_max_bytes + config::direct_io_alignment;
    return room - room % config::direct_io_alignment;
}

char* aligned_buffer(std::size_t block) {
    char* p = static_cast<char*>(std::aligned_alloc(config::direct_io_alignment, buffer_room(block)));
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

WriteBehind::WriteBehind() : io_(1) {
    try {
        for (std::size_t i = 0; i < config::write_behind_blocks; ++i)
            blocks_.push_back(aligned_buffer(config::write_block_bytes));
    } catch (...) {
        for (char* b : blocks_) std::free(b);
        throw;
    }
}

WriteBehind::~WriteBehind() {
    for (char* b : blocks_) std::free(b);
}

LevelWriter::LevelWriter(std::string name, std::string what, bool large, std::size_t block_bytes,
                         WriteBehind* behind)
    : name_(std::move(name)), what_(std::move(what)) {
    if (block_bytes == 0) block_bytes = large ? config::write_block_bytes : config::cached_write_bytes;
    // Whole aligned blocks, so that a block always holds some aligned bytes.
    const std::size_t a = config::direct_io_alignment;
    block_ = std::max<std::size_t>(block_bytes, 1);
    block_ = (block_ + a - 1) / a * a;
    const LevelOpen out = open_level_for_writing(name_.c_str());
    if (out.fd < 0) fail("cannot open for writing", out.reason());
    buffered_ = FileHandle(out.fd);
    if (large) {
        // A second descriptor on the same file for the aligned bulk of the
        // data; the buffered one writes the unaligned tail.
        int fd = reopen_level_for_writing(name_.c_str(), buffered_.get(), O_DIRECT);
        if (fd >= 0) {
            direct_fd_ = FileHandle(fd);
            direct_ = fd;
        }
    }
    if (behind && direct() && behind->blocks() >= 2) {
        behind_ = behind;
        block_ = config::write_block_bytes;
        in_flight_.resize(behind->blocks());
        buffer_ = behind->block(0);
    } else {
        owned_ = aligned_buffer(block_);
        buffer_ = owned_;
    }
}

LevelWriter::~LevelWriter() {
    wait_in_flight_quietly();
    std::free(owned_);
}

void LevelWriter::fail(const char* action, int err) const { fail(action, system_reason(err)); }

void LevelWriter::fail(const char* action, const std::string& reason) const {
    failed_ = true;
    throw Failure(name_ + ": " + action + " while " + what_ + ": " + reason, exit_file_error);
}

void LevelWriter::wait_in_flight() {
    std::exception_ptr first;
    for (std::future<void>& f : in_flight_) {
        try {
            if (f.valid()) f.get();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void LevelWriter::wait_in_flight_quietly() noexcept {
    try {
        wait_in_flight();
    } catch (...) {
    }
}

void LevelWriter::write_block_at(const char* data, std::size_t size, unsigned long long offset) {
    std::size_t done = direct() ? pwrite_direct(data, size, offset) : 0;
    if (done < size) pwrite_buffered(data + done, size - done, offset + done);
}

// The full block goes to the writing thread; the next one is filled
// meanwhile, once the write it held last has finished.
void LevelWriter::queue_block() {
    const char* data = buffer_;
    const std::size_t size = length_;
    const unsigned long long offset = file_offset_;
    in_flight_[current_] = behind_->io().submit([this, data, size, offset] { write_block_at(data, size, offset); });
    file_offset_ += size;
    length_ = 0;
    current_ = (current_ + 1) % in_flight_.size();
    buffer_ = behind_->block(current_);
    std::future<void>& previous = in_flight_[current_];
    if (previous.valid()) previous.get();
}

std::size_t LevelWriter::pwrite_direct(const char* data, std::size_t size, unsigned long long offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = retry_on_eintr([&] { return ::pwrite(direct_, data + done, size - done, off_t(offset + done)); });
        if (n < 0 && errno == EINVAL) {
            // The file system took the descriptor but not the transfer.
            direct_ = -1;
            break;
        }
        if (n < 0) fail("write error", errno);
        done += std::size_t(n);
        if (done < size) {
            // A short direct write leaves the rest unaligned; the buffered
            // path goes on from there and reports what stopped it.
            direct_ = -1;
            break;
        }
    }
    return done;
}

void LevelWriter::pwrite_buffered(const char* data, std::size_t size, unsigned long long offset) {
    while (size > 0) {
        ssize_t n = retry_on_eintr([&] { return ::pwrite(buffered_.get(), data, size, off_t(offset)); });
        if (n < 0) fail("write error", errno);
        if (n == 0) fail("write error", ENOSPC);
        data += n;
        size -= std::size_t(n);
        offset += std::size_t(n);
    }
}

void LevelWriter::drop_written(std::size_t size) {
    std::memmove(buffer_, buffer_ + size, length_ - size);
    length_ -= size;
    file_offset_ += size;
}

void LevelWriter::write_buffer(bool all) {
    if (behind_ && !all) {
        queue_block();
        return;
    }
    if (behind_) wait_in_flight();
    if (direct()) drop_written(pwrite_direct(buffer_, length_ - length_ % config::direct_io_alignment, file_offset_));
    if (!direct()) {
        pwrite_buffered(buffer_, length_, file_offset_);
        drop_written(length_);
    } else if (all && length_ > 0) {
        // The unaligned tail goes out buffered but stays in the buffer, so
        // that the next aligned write covers it again with the same bytes.
        pwrite_buffered(buffer_, length_, file_offset_);
    }
}

void LevelWriter::write_bytes(const char* data, std::size_t size) {
    if (!direct() && length_ == 0) {
        // Through the page cache no alignment is needed: whole blocks go
        // straight from the caller's buffer.
        std::size_t whole = size - size % block_;
        for (std::size_t at = 0; at < whole; at += block_) pwrite_buffered(data + at, block_, file_offset_ + at);
        file_offset_ += whole;
        data += whole;
        size -= whole;
    }
    while (size > 0) {
        std::size_t n = std::min(block_ - length_, size);
        std::memcpy(buffer_ + length_, data, n);
        length_ += n;
        data += n;
        size -= n;
        if (length_ >= block_) write_buffer(false);
    }
}

void LevelWriter::write(const Int128* values, std::size_t count) {
    std::vector<char> text;
    format_records(values, count, text);
    write_bytes(text.data(), text.size());
}

void LevelWriter::flush() { write_buffer(true); }

void LevelWriter::close() {
    flush();
    if (int err = direct_fd_.close()) fail("close error", err);
    direct_ = -1;
    if (int err = buffered_.close()) fail("close error", err);
}

int LevelWriter::discard() noexcept {
    wait_in_flight_quietly();
    direct_ = -1;
    direct_fd_.close();
    buffered_.close();
    return ::unlink(name_.c_str()) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------- LevelReader

LevelReader::LevelReader(std::string name, std::string what, std::size_t chunk_bytes, ReadBuffers* reuse)
    : name_(std::move(name)), what_(std::move(what)) {
    // Read-only: a file that may be read but not written is still read; a
    // missing one becomes an empty level.
    const LevelOpen in = open_level_for_reading(name_.c_str());
    if (in.fd < 0) fail("cannot open for reading", in.reason());
    fd_ = FileHandle(in.fd);
    struct stat st;
    if (::fstat(in.fd, &st) != 0) fail("cannot open for reading", system_reason(errno));
    file_size_ = (unsigned long long)st.st_size;
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    buffer_bytes_ = chunk_bytes + config::record_significant_bytes + 1;
    ReadBuffers& buffers = reuse ? *reuse : owned_;
    if (buffers.bytes != buffer_bytes_) {
        for (std::unique_ptr<char[]>& b : buffers.data) b.reset();
        for (std::unique_ptr<char[]>& b : buffers.data) b.reset(new char[buffer_bytes_]);
        buffers.bytes = buffer_bytes_;
    }
    for (int i = 0; i < 2; ++i) buffers_[i] = buffers.data[i].get();
}

LevelReader::~LevelReader() = default;

void LevelReader::fail(const char* action, const std::string& reason) const {
    throw Failure(name_ + ": " + action + " while " + what_ + ": " + reason, exit_file_error);
}

std::size_t LevelReader::read_at(char* into, std::size_t size, unsigned long long offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = retry_on_eintr([&] { return ::pread(fd_.get(), into + done, size - done, off_t(offset + done)); });
        if (n < 0) fail("read error", system_reason(errno));
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

std::size_t LevelReader::read_some(char* into, std::size_t room) {
    std::size_t got = 0;
    const std::size_t slice = config::parallel_read_bytes;
    const unsigned long long at = bytes_read_.load(std::memory_order_relaxed);
    const unsigned long long left = file_size_ > at ? file_size_ - at : 0;
    if (parallel_for_ && room >= 2 * slice && left >= 2 * slice) {
        // Copies out of the page cache run at memory speed on every core,
        // where one read call would copy at the speed of one.
        const std::size_t slices = room / slice;
        std::vector<std::size_t> sizes(slices);
        parallel_for_(slices, [&](std::size_t i) {
            std::size_t size = i + 1 == slices ? room - i * slice : slice;
            sizes[i] = read_at(into + i * slice, size, at + i * slice);
        });
        // Only a whole run from the start counts: the slices after a short
        // one (the end of the file) read nothing.
        for (std::size_t i = 0; i < slices; ++i) {
            got += sizes[i];
            if (sizes[i] < (i + 1 == slices ? room - i * slice : slice)) break;
        }
    } else {
        got = read_at(into, room, at);
    }
    bytes_read_.store(at + got, std::memory_order_relaxed);
    return got;
}

bool LevelReader::next(const char*& begin, const char*& end) {
    // The unfinished line at the end of the last run moves to the front of
    // the other buffer; the last run itself stays where it is.
    const char* previous = buffers_[current_];
    current_ ^= 1;
    char* buf = buffers_[current_];
    const std::size_t room = buffer_bytes_;
    const std::size_t cut = config::record_significant_bytes;
    if (pending_ > 0) {
        std::memcpy(buf, previous + pending_at_, pending_);
        carry_ = pending_;
        pending_ = 0;
    }
    for (;;) {
        if (eof_) {
            if (carry_ == 0) return false;
            begin = buf;
            end = buf + carry_;
            carry_ = 0;
            return true;
        }
        std::size_t got = read_some(buf + carry_, room - carry_);
        if (got == 0) {
            eof_ = true;
            continue;
        }
        if (skipping_) {
            char* nl = static_cast<char*>(std::memchr(buf + carry_, '\n', got));
            if (!nl) continue;
            std::size_t rest = std::size_t(buf + carry_ + got - nl);
            std::memmove(buf + carry_, nl, rest);
            got = rest;
            skipping_ = false;
        }
        std::size_t length = carry_ + got;
        char* last = static_cast<char*>(::memrchr(buf + carry_, '\n', got));
        if (!last) {
            carry_ = length;
            if (carry_ > cut) {
                carry_ = cut;
                skipping_ = true;
            }
            continue;
        }
        std::size_t run = std::size_t(last + 1 - buf);
        pending_at_ = run;
        pending_ = length - run;
        if (pending_ > cut) {
            pending_ = cut;
            skipping_ = true;
        }
        carry_ = 0;
        begin = buf;
        end = buf + run;
        return true;
    }
}

void LevelReader::close() {
    if (int err = fd_.close()) fail("close error", system_reason(err));
}

void LevelReader::close_in_background() {
    const int fd = fd_.release();
    if (fd < 0) return;
    if (!run_detached([fd] { ::close(fd); })) ::close(fd);
}

WrittenLevel write_level_file(const std::string& name, const std::vector<Int128>& values,
                              const std::string& what, int level) {
    LevelWriter out(name, what);
    std::vector<char> text;
    format_records(values.data(), values.size(), text);
    out.write_bytes(text.data(), text.size());
    out.close();
    return WrittenLevel{level, Int128(values.size()), text.size(), crc32_update(0, text.data(), text.size())};
}

}  // namespace prefix4free::levels
