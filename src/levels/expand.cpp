#include "levels/expand.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "levels/progress.hpp"
#include "levels/level_files.hpp"
#include "levels/records.hpp"
#include "common/task_pool.hpp"

namespace {

// The staging block: capacity values held as one anonymous mapping, asked
// for whole so that a machine that cannot hold a full batch fails at once.
// Pages become resident only as the batch fills them.
class StagingBlock {
public:
    StagingBlock(std::size_t capacity, const char* where) : capacity_(capacity) { obtain(where); }
    ~StagingBlock() { release(); }
    StagingBlock(const StagingBlock&) = delete;
    StagingBlock& operator=(const StagingBlock&) = delete;

    Int128* data() { return values_; }
    std::size_t capacity() const { return capacity_; }

    void renew(const char* where) {
        release();
        obtain(where);
    }
    void release() {
        if (values_) ::munmap(values_, bytes());
        values_ = nullptr;
    }

private:
    std::size_t bytes() const { return capacity_ * config::temp_value_bytes; }

    void obtain(const char* where) {
        void* p = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            int err = errno;
            char count[32];
            std::snprintf(count, sizeof count, "%zu", bytes());
            throw Failure(std::string(where) + ": Error allocating " + count + " bytes: " +
                              system_reason(err),
                          exit_out_of_memory);
        }
        // Fewer, larger page faults while the batch fills.
        ::madvise(p, bytes(), MADV_HUGEPAGE);
        values_ = static_cast<Int128*>(p);
    }

    std::size_t capacity_;
    Int128* values_ = nullptr;
};

// A run of whole lines of "prev.txt", and the kept children of its parents.
struct Piece {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<Int128> children;
    std::size_t parents = 0;
    bool malformed = false;  // the run ends at a line that is not a record
};

// Cuts [begin, end) into pieces of about config::parse_piece_bytes at line
// feeds.
void split_lines(const char* begin, const char* end, std::deque<Piece>& pieces) {
    while (begin != end) {
        const char* cut = end;
        if (std::size_t(end - begin) > config::parse_piece_bytes) {
            const char* at = begin + config::parse_piece_bytes;
            const char* nl = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
            cut = nl ? nl + 1 : end;
        }
        Piece p;
        p.begin = begin;
        p.end = cut;
        pieces.push_back(std::move(p));
        begin = cut;
    }
}

// Parents that ascend, all below 2^62, and close enough together that a
// sieve over their children's window costs less than testing each child.
bool sievable(const std::vector<Int128>& parents) {
    if (parents.empty() || parents.front() < 0 || parents.back() >= Int128(FourthPowerSieve::max_value / 2))
        return false;
    for (std::size_t i = 1; i < parents.size(); ++i)
        if (parents[i] <= parents[i - 1]) return false;
    Int128 span = 2 * (parents.back() - parents.front()) + 2;
    return span <= Int128(config::sieve_max_sparseness * parents.size() + 4096);
}

void expand_piece(Piece& piece) {
    thread_local std::vector<Int128> parents;
    thread_local FourthPowerSieve sieve;
    parents.clear();
    piece.malformed = !parse_lines(piece.begin, piece.end, parents);
    piece.parents = parents.size();
    std::vector<Int128>& out = piece.children;
    out.clear();
    out.reserve(2 * parents.size());
    if (sievable(parents)) {
        const std::uint64_t lo = 2 * std::uint64_t(parents.front());
        sieve.sieve(lo, 2 * std::uint64_t(parents.back()) + 2 - lo);
        for (Int128 n : parents) {
            const std::uint64_t c = 2 * std::uint64_t(n);
            if (sieve.is_free(c)) out.push_back(c);
            if (sieve.is_free(c + 1)) out.push_back(c + 1);
        }
    } else {
        for (Int128 n : parents)
            for (Int128 c : {2 * n, 2 * n + 1})
                if (is_fourth_power_free(c)) out.push_back(c);
    }
}

// Waits for every future, so that nothing still running refers to buffers
// about to go away; the first failure is rethrown.
void wait_all(std::deque<std::future<void>>& running) {
    std::exception_ptr first;
    for (std::future<void>& f : running) {
        try {
            if (f.valid()) f.get();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    running.clear();
    if (first) std::rethrow_exception(first);
}

// A level file holds at most twice the records of the one before it.
unsigned long long expected_bytes() {
    struct stat st;
    return ::stat("prev.txt", &st) == 0 ? 2ULL * (unsigned long long)st.st_size : 0;
}

// On the way out after a failure: the tasks still refer to this frame.
void wait_all_quietly(std::deque<std::future<void>>& running) noexcept {
    try {
        wait_all(running);
    } catch (...) {
    }
}

class LevelBuilder {
public:
    LevelBuilder(int level, std::size_t capacity)
        : what_("building level " + std::to_string(level)),
          temp_(capacity, "expand_level"),
          out_("array.txt", what_, expected_bytes() >= config::direct_write_min_bytes),
          in_("prev.txt", what_),
          pool_(available_processors()),
          progress_(level, in_.file_size()) {
        in_.read_in_parallel([this](std::size_t count, const std::function<void(std::size_t)>& body) {
            pool_.run_all(count, body);
        });
    }

    Int128 build();

private:
    bool stage(std::deque<Piece>& pieces);
    void stage_in_order(const Piece& piece);
    void flush_temp();
    void write_values(const Int128* values, std::size_t count);
    void show_progress() { progress_.update(values_read_, values_written_, in_.bytes_read()); }

    std::string what_;
    StagingBlock temp_;
    LevelWriter out_;
    LevelReader in_;
    TaskPool pool_;
    LevelProgress progress_;
    std::size_t fill_ = 0;
    Int128 number_ = 0;
    unsigned long long values_read_ = 0;
    unsigned long long values_written_ = 0;
};

Int128 LevelBuilder::build() {
    std::deque<Piece> current, next;
    std::deque<std::future<void>> running;
    const char* begin;
    const char* end;
    bool more = in_.next(begin, end);
    if (more) split_lines(begin, end, current);
    try {
        while (!current.empty()) {
            for (Piece& p : current) running.push_back(pool_.submit([&p] { expand_piece(p); }));
            // Read ahead while the workers parse: the reader keeps the
            // previous run valid until the call after this one.
            more = more && in_.next(begin, end);
            if (more) split_lines(begin, end, next);
            wait_all(running);
            const bool ended = stage(current);
            current.clear();
            if (ended) break;
            current.swap(next);
            show_progress();
        }
    } catch (...) {
        wait_all_quietly(running);
        throw;
    }
    write_values(temp_.data(), fill_);
    temp_.release();
    out_.close();
    if (std::rename("array.txt", "prev.txt") != 0)
        throw Failure("cannot rename array.txt to prev.txt after " + what_ + ": " + system_reason(errno),
                      exit_file_error);
    // The old level's file goes with its last descriptor; freeing a large
    // file's blocks takes a while and need not hold up the next level.
    in_.close_in_background();
    return number_;
}

// Appends the children of the pieces to the batch, in order, up to the
// first malformed line; true when there was one, which ends the input.
bool LevelBuilder::stage(std::deque<Piece>& pieces) {
    std::size_t count = 0, used = 0;
    bool ended = false;
    for (const Piece& p : pieces) {
        count += p.children.size();
        ++used;
        values_read_ += p.parents;
        if ((ended = p.malformed)) break;
    }
    if (fill_ + count < temp_.capacity()) {
        // The usual case: everything fits; the copies (and the page faults
        // of fresh staging memory) are spread over the workers.
        std::vector<std::size_t> at(used);
        for (std::size_t i = 0, pos = fill_; i < used; pos += pieces[i].children.size(), ++i) at[i] = pos;
        Int128* base = temp_.data();
        pool_.run_all(used, [&](std::size_t i) {
            const std::vector<Int128>& c = pieces[i].children;
            if (!c.empty()) std::memcpy(base + at[i], c.data(), c.size() * sizeof(Int128));
        });
        fill_ += count;
        number_ += Int128(count);
        return ended;
    }
    for (std::size_t i = 0; i < used; ++i) stage_in_order(pieces[i]);
    return ended;
}

void LevelBuilder::stage_in_order(const Piece& piece) {
    const Int128* v = piece.children.data();
    std::size_t left = piece.children.size();
    while (left > 0) {
        std::size_t n = std::min(left, temp_.capacity() - fill_);
        std::memcpy(temp_.data() + fill_, v, n * sizeof(Int128));
        fill_ += n;
        number_ += Int128(n);
        v += n;
        left -= n;
        if (fill_ == temp_.capacity()) flush_temp();
    }
}

// A full batch goes out, is handed to the system, and a fresh block takes
// its place.
void LevelBuilder::flush_temp() {
    write_values(temp_.data(), fill_);
    out_.flush();
    temp_.renew("flush_temp");
    fill_ = 0;
}

// Formats the values on the workers, a few pieces ahead of the writer, and
// writes the pieces in order.
void LevelBuilder::write_values(const Int128* values, std::size_t count) {
    const std::size_t piece = config::format_piece_values;
    const std::size_t pieces = (count + piece - 1) / piece;
    const std::size_t window = std::max<std::size_t>(2, config::format_tasks_per_worker * pool_.size());
    std::vector<std::vector<char>> text(std::min(window, pieces));
    std::deque<std::future<void>> running;
    auto submit = [&](std::size_t i) {
        std::vector<char>& buf = text[i % text.size()];
        const Int128* v = values + i * piece;
        std::size_t n = std::min(piece, count - i * piece);
        running.push_back(pool_.submit([&buf, v, n] { format_records(v, n, buf); }));
    };
    try {
        for (std::size_t i = 0; i < text.size(); ++i) submit(i);
        for (std::size_t i = 0; i < pieces; ++i) {
            running.front().get();
            running.pop_front();
            const std::vector<char>& buf = text[i % text.size()];
            out_.write_bytes(buf.data(), buf.size());
            values_written_ += std::min(piece, count - i * piece);
            if (i + text.size() < pieces) submit(i + text.size());
            show_progress();
        }
    } catch (...) {
        wait_all_quietly(running);
        throw;
    }
}

}  // namespace

Int128 expand_level(int level, std::size_t capacity) {
    LevelBuilder builder(level, capacity);
    return builder.build();
}
