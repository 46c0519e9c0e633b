/*
 * Derives one level of the tree from the previous one, streaming both through files. expand_level
 * reads parents chunk by chunk, tests both children of each with is_fourth_power_free and gathers
 * the survivors in a StagingBlock. A full block is written, flushed and mapped anew; the remainder
 * follows after the last chunk. Only then does array.txt replace prev.txt.
 */
#include "expand.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.hpp"
#include "records.hpp"

bool is_fourth_power_free(Int128 k) {
    if (k <= 15) return true;
    if ((k & 15) == 0) return false;
    // Ends at the first fourth power above k: for 100, 81 leaves 19 and 256 is larger, so true;
    // for 162, 81 divides it, so false.
    for (Int128 u = 3;; ++u) {
        Int128 q = u * u * u * u;
        if (k < q) return true;
        if (k % q == 0) return false;
    }
}

namespace {

// The staging block: capacity values held as one anonymous mapping, asked
// for whole so that a machine that cannot hold a full batch fails at once.
class StagingBlock {
public:
    StagingBlock(std::size_t capacity, const char* where) : capacity_(capacity) { obtain(where); }
    ~StagingBlock() { release(); }
    StagingBlock(const StagingBlock&) = delete;
    StagingBlock& operator=(const StagingBlock&) = delete;

    Int128* data() { return values_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t bytes() const { return capacity_ * config::temp_value_bytes; }

    // Unmaps first, so two blocks are never held at once; if the new mapping fails, values_ stays
    // null and the destructor has nothing to unmap.
    void renew(const char* where) {
        release();
        obtain(where);
    }
    void release() {
        if (values_) ::munmap(values_, bytes());
        values_ = nullptr;
    }

private:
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
        values_ = static_cast<Int128*>(p);
    }

    std::size_t capacity_;
    Int128* values_ = nullptr;
};

std::string building(int level) { return "building level " + std::to_string(level); }

}  // namespace

Int128 expand_level(int level, std::size_t capacity) {
    StagingBlock temp(capacity, "expand_level");
    const std::string what = building(level);
    LevelWriter out("array.txt", what);
    LevelReader in("prev.txt", what);

    Int128 number = 0;
    std::size_t fill = 0;
    std::vector<Int128> parents;
    const char* begin;
    const char* end;
    bool more = true;
    while (more && in.next(begin, end)) {
        parents.clear();
        more = parse_lines(begin, end, parents);
        for (Int128 n : parents) {
            // Appends a binary digit to n: 5 (101) gives 10 and 11, so ascending parents yield
            // ascending children.
            for (Int128 k : {2 * n, 2 * n + 1}) {
                if (!is_fourth_power_free(k)) continue;
                temp.data()[fill++] = k;
                ++number;
                if (fill == temp.capacity()) {
                    out.write(temp.data(), fill);
                    out.flush();
                    temp.renew("flush_temp");
                    fill = 0;
                }
            }
        }
    }
    out.write(temp.data(), fill);
    temp.release();
    out.close();
    in.close();
    // Coming after both closes, this leaves the previous level under its name until the new one is
    // written out; an earlier throw skips it.
    if (std::rename("array.txt", "prev.txt") != 0)
        throw Failure("cannot rename array.txt to prev.txt after " + what + ": " + system_reason(errno),
                      exit_file_error);
    return number;
}
