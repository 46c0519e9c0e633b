// SPDX-License-Identifier: BSD-2-Clause
#include "levels/expand.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/task_pool.hpp"
#include "levels/crc32.hpp"
#include "levels/level_files.hpp"
#include "levels/piece.hpp"
#include "levels/progress.hpp"
#include "levels/records.hpp"
#include "levels/staging.hpp"

namespace prefix4free::levels {

// Four kinds of thread, each kept apart because each blocks on something
// the others must not wait for: the workers expand pieces; the readers
// copy a chunk of the previous level out of the page cache side by side
// (queued behind the workers' pieces they would leave the cores idle); the
// feeder waits for room in the ring and for a chunk buffer to come free;
// the write-behind thread waits for the disk.
struct LevelWorkspace::Pipeline {
    explicit Pipeline(unsigned threads) : workers(threads) {}
    TaskPool workers;
    TaskPool readers{config::read_threads};
    TaskPool feeder{1};
    ReadBuffers read_buffers;
    WriteBehind write_behind;
    std::vector<Piece> pieces = std::vector<Piece>(config::stream_pieces);
};

LevelWorkspace::LevelWorkspace(unsigned threads) : threads_(threads ? threads : available_processors()) {}
LevelWorkspace::~LevelWorkspace() = default;

LevelWorkspace::Pipeline& LevelWorkspace::pipeline() {
    if (!pipeline_) pipeline_ = std::make_unique<Pipeline>(threads_);
    return *pipeline_;
}

unsigned LevelWorkspace::worker_threads() const { return pipeline_ ? pipeline_->workers.size() : threads_; }

namespace {

// A CRC-32 as messages write it: 8 hex digits, as zlib's tools print it.
std::string crc32_text(std::uint32_t crc) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", unsigned(crc));
    return hex;
}

// A level file holds at most twice the records of the one before it.
unsigned long long expected_bytes() {
    struct stat st;
    return ::stat(config::prev_file, &st) == 0 ? 2ULL * (unsigned long long)st.st_size : 0;
}

// One level as a stream. The feeder thread reads chunks of "prev.txt",
// cuts them into pieces and hands each to the workers; the caller's thread
// writes the pieces' records to "array.txt" in order as they become ready.
// The pieces form a ring: a piece's slot is handed out again once it has
// been written, so what is in flight never exceeds the ring.
class LevelBuilder {
public:
    LevelBuilder(LevelWorkspace& workspace, int level, std::size_t capacity, std::optional<WrittenLevel> parents)
        : level_(level),
          what_("building level " + std::to_string(level)),
          parents_expected_(parents),
          temp_(capacity, "expand_level"),
          pipeline_(workspace.pipeline()),
          pieces_(pipeline_.pieces),
          out_(config::array_file, what_, expected_bytes() >= config::direct_write_min_bytes, 0,
               &pipeline_.write_behind),
          in_(config::prev_file, what_, config::read_chunk_bytes, &pipeline_.read_buffers),
          progress_(level, in_.file_size()) {
        in_.read_in_parallel([this](std::size_t count, const std::function<void(std::size_t)>& body) {
            pipeline_.readers.run_all(count, body);
        });
    }
    ~LevelBuilder() { finish_pieces(); }
    LevelBuilder(const LevelBuilder&) = delete;
    LevelBuilder& operator=(const LevelBuilder&) = delete;

    WrittenLevel build();

private:
    void feed() noexcept;
    bool hand_out(const char* begin, const char* end, unsigned chunk);
    void run_piece(Piece& piece) noexcept;
    void write_pieces();
    void write_piece(const Piece& piece);
    void flush_temp();
    void finish_pieces() noexcept;
    bool read_too_many() const { return parents_expected_ && Int128(parents_read_) > parents_expected_->records; }
    void check_parents();
    void check_piece(const Piece& piece);
    std::string bad_record(BadRecord why, unsigned long long index, Int128 value, Int128 before) const;
    [[noreturn]] void fail_writing(const Failure& failure);
    [[noreturn]] void discard_level(const std::string& message, int status);
    void show_progress() {
        progress_.update(values_read_.load(std::memory_order_relaxed), values_written_, in_.bytes_read());
    }

    int level_;
    std::string what_;
    std::optional<WrittenLevel> parents_expected_;
    StagingBlock temp_;
    LevelWorkspace::Pipeline& pipeline_;
    std::vector<Piece>& pieces_;
    LevelWriter out_;
    LevelReader in_;
    LevelProgress progress_;
    std::size_t fill_ = 0;  // values of the current batch
    Int128 number_ = 0;
    std::atomic<unsigned long long> values_read_{0};
    unsigned long long values_written_ = 0;
    unsigned long long parents_read_ = 0;  // records of "prev.txt" in the pieces written
    bool malformed_ = false;               // the pieces ended at a line that is not a record
    // Of "prev.txt" read back, in the pieces written: their bytes, CRC-32
    // and last record, and the first record that cannot be of its level.
    unsigned long long lines_bytes_ = 0;
    std::uint32_t lines_crc_ = 0;
    Int128 last_parent_ = 0;
    std::string bad_record_;
    // Of "array.txt": the bytes written and their CRC-32.
    unsigned long long text_bytes_ = 0;
    std::uint32_t text_crc_ = 0;

    // The ring's state, all under mutex_ and announced through changed_: a
    // piece is taken from the ring a few times per 512 KiB, so one lock for
    // all of it costs nothing measurable and keeps the conditions simple.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handed_ = 0;      // pieces handed to the workers so far
    std::size_t written_ = 0;     // pieces written so far
    std::size_t expanding_ = 0;   // handed out and not yet ready
    // Of the pieces expanding, those whose lines lie in each of the reader's
    // two chunk buffers: a buffer is refilled only once its count is 0.
    std::size_t unparsed_in_chunk_[2] = {0, 0};
    bool fed_ = false;            // the feeder has handed out its last piece
    bool stop_ = false;           // the feeder is to hand out no more
    std::exception_ptr feed_error_;
    std::future<void> feeder_;
};

WrittenLevel LevelBuilder::build() {
    feeder_ = pipeline_.feeder.submit([this] { feed(); });
    try {
        write_pieces();
        finish_pieces();
        check_parents();
        temp_.release();
        out_.close();
    } catch (const Failure& e) {
        finish_pieces();
        if (out_.failed()) fail_writing(e);
        throw;
    } catch (...) {
        finish_pieces();
        throw;
    }
    if (std::rename(config::array_file, config::prev_file) != 0)
        throw Failure(std::string("cannot rename ") + config::array_file + " to " + config::prev_file + " after " +
                          what_ + ": " + system_reason(errno),
                      exit_file_error);
    // The old level's file goes with its last descriptor; freeing a large
    // file's blocks takes a while and need not hold up the next level.
    in_.close_in_background();
    return WrittenLevel{level_, number_, text_bytes_, text_crc_};
}

// A level file that lost records can never be used: it goes, and its disk
// space with it.
void LevelBuilder::fail_writing(const Failure& failure) { discard_level(failure.what(), failure.status()); }

void LevelBuilder::discard_level(const std::string& message, int status) {
    const int err = out_.discard();
    const std::string array = config::array_file;
    const std::string outcome = err == 0 ? array + " removed" : array + " not removed: " + system_reason(err);
    throw Failure(message + " (" + outcome + ")", status);
}

// A level built from a file that is not the level before it, whole, is no
// level at all: a second run rewriting "prev.txt", a file cut short or
// swapped, would otherwise pass for a smaller (or larger) count.
//
// The count alone misses a file of as many records with other values: then
// each record must be of its level, above the one before, and the bytes
// read those written (their number and CRC-32).
void LevelBuilder::check_parents() {
    if (!parents_expected_) return;
    const std::string prev = config::prev_file;
    if (!malformed_ && Int128(parents_read_) == parents_expected_->records) {
        if (!bad_record_.empty()) discard_level(prev + ": " + bad_record_ + ", while " + what_, exit_file_error);
        const WrittenLevel& w = *parents_expected_;
        const std::string since = prev + ": changed since it was written as level " + std::to_string(w.level) + " (";
        if (in_.file_size() != w.bytes)
            discard_level(since + std::to_string(in_.file_size()) + " bytes where " + std::to_string(w.bytes) +
                              " were written), while " + what_,
                          exit_file_error);
        // Of the bytes read: a line the reader cut short reads fewer.
        if (lines_crc_ != w.crc32 || lines_bytes_ != w.bytes)
            discard_level(since + "its CRC-32 is " + crc32_text(lines_crc_) + ", not " + crc32_text(w.crc32) +
                              " as written), while " + what_,
                          exit_file_error);
        return;
    }
    char expected[int128_max_chars];
    const std::string has = "level " + std::to_string(level_ - 1) + " has " +
                            std::string(expected, format_int128(expected, parents_expected_->records));
    const std::string read = std::to_string(parents_read_);
    const std::string what = malformed_ ? "a line that is not a record after " + read + " records, where " + has
                                        : read + " records read where " + has;
    discard_level(std::string(config::prev_file) + ": " + what + ", while " + what_, exit_file_error);
}

// On the feeder thread: reads chunk after chunk until the end of the input,
// a failure or a stop.
void LevelBuilder::feed() noexcept {
    std::exception_ptr error;
    try {
        const char* begin;
        const char* end;
        for (unsigned chunk = 0;; chunk ^= 1) {
            {
                // The reader refills the buffer of the chunk before last:
                // its pieces must have been parsed.
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || unparsed_in_chunk_[chunk] == 0; });
                if (stop_) break;
            }
            if (!in_.next(begin, end) || !hand_out(begin, end, chunk)) break;
        }
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    feed_error_ = error;
    fed_ = true;
    changed_.notify_all();
}

// Cuts a chunk into pieces of about config::parse_piece_bytes at line feeds
// and hands them out as slots of the ring come free; false once stopped.
bool LevelBuilder::hand_out(const char* begin, const char* end, unsigned chunk) {
    while (begin != end) {
        const char* cut = end;
        if (std::size_t(end - begin) > config::parse_piece_bytes) {
            const char* at = begin + config::parse_piece_bytes;
            const char* nl = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
            cut = nl ? nl + 1 : end;
        }
        Piece* piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || handed_ - written_ < pieces_.size(); });
            if (stop_) return false;
            piece = &pieces_[handed_ % pieces_.size()];
            piece->begin = begin;
            piece->end = cut;
            piece->chunk = chunk;
            piece->checked = parents_expected_.has_value();
            piece->low = Int128(1) << (level_ - 2);
            piece->high = Int128(1) << (level_ - 1);
            piece->ready = false;
            piece->error = nullptr;
            ++handed_;
            ++expanding_;
            ++unparsed_in_chunk_[chunk];
        }
        try {
            pipeline_.workers.submit([this, piece] { run_piece(*piece); });
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            piece->error = std::current_exception();
            piece->ready = true;
            --expanding_;
            --unparsed_in_chunk_[chunk];
            changed_.notify_all();
            return false;
        }
        begin = cut;
    }
    return true;
}

void LevelBuilder::run_piece(Piece& piece) noexcept {
    std::exception_ptr error;
    try {
        expand_piece(piece);
    } catch (...) {
        error = std::current_exception();
    }
    values_read_.fetch_add(piece.parents, std::memory_order_relaxed);
    // Notified under the lock: once expanding_ is 0 the builder may be gone.
    std::lock_guard<std::mutex> lock(mutex_);
    piece.error = error;
    piece.ready = true;
    --expanding_;
    --unparsed_in_chunk_[piece.chunk];
    changed_.notify_all();
}

// On the caller's thread: the pieces in order, each as soon as it is ready,
// up to the end of the input or the first malformed line.
void LevelBuilder::write_pieces() {
    for (std::size_t i = 0;; ++i) {
        Piece* piece = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            Piece& next = pieces_[i % pieces_.size()];
            changed_.wait(lock, [&] { return feed_error_ || (i < handed_ && next.ready) || (fed_ && i >= handed_); });
            if (feed_error_) std::rethrow_exception(feed_error_);
            if (i >= handed_) return;
            piece = &next;
        }
        if (piece->error) std::rethrow_exception(piece->error);
        if (piece->checked) check_piece(*piece);
        write_piece(*piece);
        text_bytes_ += piece->text.size();
        text_crc_ = crc32_combine(text_crc_, piece->text_crc, piece->text.size());
        parents_read_ += piece->parents;
        malformed_ = piece->malformed;
        // Past the count of the level it should hold, the file is of no use:
        // the rest of it is not read.
        const bool ended = malformed_ || read_too_many();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++written_;
            changed_.notify_all();
        }
        show_progress();
        if (ended) return;
    }
}

// The piece's lines added to what was read, and its records, as far as
// the level's count goes, checked in order after the pieces before. Records
// past the count are left to the count's own message.
void LevelBuilder::check_piece(const Piece& piece) {
    const unsigned long long bytes = (unsigned long long)(piece.end - piece.begin);
    lines_bytes_ += bytes;
    lines_crc_ = crc32_combine(lines_crc_, piece.lines_crc, bytes);
    if (piece.parents == 0 || !bad_record_.empty()) return;
    const Int128 counted = parents_expected_->records;
    const bool first_bad = piece.bad != BadRecord::none && piece.bad_at == 0;
    if (Int128(parents_read_) < counted) {
        if (!first_bad && parents_read_ > 0 && piece.first <= last_parent_)
            bad_record_ = bad_record(BadRecord::not_ascending, parents_read_, piece.first, last_parent_);
        else if (piece.bad != BadRecord::none && Int128(parents_read_ + piece.bad_at) < counted)
            bad_record_ = bad_record(piece.bad, parents_read_ + piece.bad_at, piece.bad_value, piece.bad_before);
    }
    last_parent_ = piece.last;
}

std::string LevelBuilder::bad_record(BadRecord why, unsigned long long index, Int128 value, Int128 before) const {
    auto text = [](Int128 v) {
        char digits[int128_max_chars];
        return std::string(digits, format_int128(digits, v));
    };
    const std::string record = "record " + std::to_string(index + 1);
    const int parent_level = level_ - 1;
    switch (why) {
    case BadRecord::blank: return record + " is blank";
    case BadRecord::out_of_range:
        return record + " (" + text(value) + ") is outside level " + std::to_string(parent_level) + "'s range " +
               text(Int128(1) << (parent_level - 1)) + " to " + text((Int128(1) << parent_level) - 1);
    case BadRecord::not_ascending:
        return record + " (" + text(value) + ") is not above the record before it (" + text(before) + ")";
    case BadRecord::none: break;
    }
    return record;
}

// A piece's records, with a flush (and a new staging block) wherever a
// batch becomes full.
void LevelBuilder::write_piece(const Piece& piece) {
    const char* text = piece.text.data();
    std::size_t bytes = piece.text.size();
    std::size_t left = piece.children;
    while (left > 0) {
        const std::size_t n = std::min(left, temp_.capacity() - fill_);
        const std::size_t part = n == left      ? bytes
                                 : piece.narrow ? n * std::size_t(config::record_bytes)
                                                : bytes_of_records(text, bytes, n);
        out_.write_bytes(text, part);
        text += part;
        bytes -= part;
        left -= n;
        fill_ += n;
        number_ += Int128(n);
        values_written_ += n;
        if (fill_ == temp_.capacity()) flush_temp();
    }
}

// A full batch has gone out: it is handed to the system, and the staging
// block is asked for again.
void LevelBuilder::flush_temp() {
    out_.flush();
    temp_.renew("flush_temp");
    fill_ = 0;
}

// Stops the feeder and waits until no thread refers to this level's pieces.
void LevelBuilder::finish_pieces() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    if (feeder_.valid()) feeder_.wait();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return expanding_ == 0; });
}

}  // namespace

Int128 expand_level(LevelWorkspace& workspace, int level, std::size_t capacity) {
    LevelBuilder builder(workspace, level, capacity, std::nullopt);
    return builder.build().records;
}

WrittenLevel expand_level_from(LevelWorkspace& workspace, const WrittenLevel& parents, std::size_t capacity) {
    LevelBuilder builder(workspace, parents.level + 1, capacity, parents);
    return builder.build();
}

Int128 expand_level(int level, std::size_t capacity) {
    LevelWorkspace workspace;
    return expand_level(workspace, level, capacity);
}

}  // namespace prefix4free::levels
