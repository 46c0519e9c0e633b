// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// libprefix4free from C++: the C interface of prefix4free.h with its
// statuses turned into exceptions, its counts into a vector, and a progress
// callback that may be any callable. Header-only: it needs nothing but the
// C library, so it does not tie a program to one C++ standard library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "prefix4free/prefix4free.h"

namespace prefix4free {

// A call that did not succeed: its status, and the library's message.
class Error : public std::runtime_error {
public:
    Error(prefix4free_status status, const std::string& message) : std::runtime_error(message), status_(status) {}
    prefix4free_status status() const noexcept { return status_; }

private:
    prefix4free_status status_;
};

namespace detail {

inline void check(prefix4free_status status) {
    if (status != PREFIX4FREE_OK) throw Error(status, prefix4free_last_error());
}

}  // namespace detail

// What the progress callback is told: subtrees done of those to do, and the
// share of the work done (0 to 1). It returns true to stop the count.
using ProgressFunction = std::function<bool(std::uint64_t subtrees_done, std::uint64_t subtrees, double share_done)>;

struct Options {
    unsigned threads = 0;        // 0: the processors this process may use
    std::string kernel = "auto";
    std::uint64_t shard = 0;
    std::uint64_t shards = 1;
    ProgressFunction progress;   // empty: none
    double progress_seconds = 0; // 0: a quarter of a second
    // Of the questions: level_counts[k] is level k's count where given, 0
    // where not (level_counts[0] is 0), as prefix4free_options.level_counts
    // takes them; empty: none.
    std::vector<std::uint64_t> level_counts;
};

// The counts of levels 0 to last_level: counts[k] is level k's (counts[0]
// is 0, counts[1] is 1 but in a shard other than 0).
struct Counts {
    int last_level = 0;
    std::vector<std::uint64_t> counts;

    std::uint64_t operator[](int level) const { return counts.at(std::size_t(level)); }
};

namespace detail {

inline Counts counts_of(const prefix4free_counts& c) {
    return Counts{c.last_level, std::vector<std::uint64_t>(c.counts, c.counts + c.last_level + 1)};
}

inline prefix4free_counts c_counts_of(const Counts& counts) {
    prefix4free_counts c{};
    if (counts.last_level < 0 || counts.last_level > PREFIX4FREE_MAX_LEVEL ||
        counts.counts.size() < std::size_t(counts.last_level) + 1)
        throw Error(PREFIX4FREE_INVALID_ARGUMENT, "counts do not reach their last level");
    c.last_level = counts.last_level;
    for (int k = 0; k <= counts.last_level; ++k) c.counts[k] = counts.counts[std::size_t(k)];
    return c;
}

// The name as the C interface takes it: a C string ends at its first NUL,
// so a name holding one would be taken for the name before it.
inline const char* kernel_c_name(const std::string& kernel) {
    if (kernel.find('\0') != std::string::npos) {
        std::string shown;
        for (char ch : kernel) shown += ch == '\0' ? std::string("\\0") : std::string(1, ch);
        throw Error(PREFIX4FREE_UNKNOWN_KERNEL, "no kernel '" + shown + "': a kernel name holds a NUL character");
    }
    return kernel.c_str();
}

// Carries the C++ callback through the C one. An exception it throws must
// not cross the C library: it stops the count and is thrown again after.
struct ProgressCall {
    const ProgressFunction& function;
    std::exception_ptr error;

    static int call(void* user, std::uint64_t done, std::uint64_t subtrees, double share) noexcept {
        auto& self = *static_cast<ProgressCall*>(user);
        try {
            return self.function(done, subtrees, share) ? 1 : 0;
        } catch (...) {
            self.error = std::current_exception();
            return 1;
        }
    }
};

}  // namespace detail

// Counts levels 1 to last_level; throws Error (status PREFIX4FREE_STOPPED
// when the progress callback stopped it), or what the callback threw.
inline Counts count(int last_level, const Options& options = {}) {
    prefix4free_options c;
    prefix4free_default_options(&c);
    c.threads = options.threads;
    c.kernel = detail::kernel_c_name(options.kernel);
    c.shard = options.shard;
    c.shards = options.shards;
    c.progress_seconds = options.progress_seconds;
    detail::ProgressCall call{options.progress, nullptr};
    if (options.progress) {
        c.progress = &detail::ProgressCall::call;
        c.progress_user = &call;
    }
    prefix4free_counts out;
    const prefix4free_status status = prefix4free_count(last_level, &c, &out);
    if (call.error) std::rethrow_exception(call.error);
    detail::check(status);
    return detail::counts_of(out);
}

inline int split_level(int last_level) { return prefix4free_split_level(last_level); }
inline std::uint64_t subtree_count(int last_level) { return prefix4free_subtree_count(last_level); }

inline Counts count_subtree(int last_level, std::uint64_t subtree, const std::string& kernel = "auto") {
    prefix4free_counts out;
    detail::check(prefix4free_count_subtree(last_level, subtree, detail::kernel_c_name(kernel), &out));
    return detail::counts_of(out);
}

// The exact running sum to level, every digit: "10.873039429382459...".
inline std::string exact_sum(const Counts& counts, int level) {
    const prefix4free_counts c = detail::c_counts_of(counts);
    char text[96];  // always enough, as prefix4free.h says
    detail::check(prefix4free_exact_sum(&c, level, text, sizeof text));
    return text;
}

struct KernelInfo {
    std::string name;
    bool runs_here = false;
    std::string needs;
};

// The kernels of this build, slowest first.
inline std::vector<KernelInfo> kernels() {
    std::vector<KernelInfo> list;
    for (std::size_t i = 0; i < prefix4free_kernel_count(); ++i)
        list.push_back({prefix4free_kernel_name(i), prefix4free_kernel_runs_here(i) != 0, prefix4free_kernel_needs(i)});
    return list;
}

inline std::string fastest_kernel() { return prefix4free_fastest_kernel(); }

// The sequence of the members themselves (values 1 to LARGEST_VALUE).
inline constexpr std::uint64_t largest_value = PREFIX4FREE_LARGEST_VALUE;

// Whether n is a member; when not, its shortest prefix that is not
// fourth-power-free and p^4 (p the least such prime) dividing it.
struct Membership {
    bool member = true;
    std::uint64_t prefix = 0, prime = 0, power = 0;
    explicit operator bool() const noexcept { return member; }
};

inline Membership membership(std::uint64_t n) {
    prefix4free_membership m;
    detail::check(prefix4free_membership_of(n, &m));
    return Membership{m.member != 0, m.prefix, m.prime, m.power};
}

inline bool is_member(std::uint64_t n) { return membership(n).member; }

// One flag per value, in order.
inline std::vector<bool> is_member(const std::vector<std::uint64_t>& values) {
    std::vector<std::uint8_t> flags(values.size());
    detail::check(prefix4free_is_member_array(values.data(), values.size(), flags.data(), nullptr));
    return std::vector<bool>(flags.begin(), flags.end());
}

namespace detail {

// The options of a question: its threads and kernel (a name holding a NUL
// refused as count() refuses it), the shard, which the library checks as a
// count's and refuses but 0 of 1, and the level counts (pointing into
// options, which outlives the call); no progress.
inline prefix4free_options range_options(const Options& options) {
    prefix4free_options c;
    prefix4free_default_options(&c);
    c.threads = options.threads;
    c.kernel = kernel_c_name(options.kernel);
    c.shard = options.shard;
    c.shards = options.shards;
    if (!options.level_counts.empty()) {
        if (options.level_counts.size() > PREFIX4FREE_MAX_LEVEL + 1)
            throw Error(PREFIX4FREE_INVALID_ARGUMENT, "level_counts go past level " +
                                                          std::to_string(PREFIX4FREE_MAX_LEVEL));
        c.level_counts = options.level_counts.data();
        c.level_counts_last = static_cast<int>(options.level_counts.size() - 1);
    }
    return c;
}

}  // namespace detail

// The members in [a, b] (1 <= a <= b <= largest_value); the options' threads,
// kernel and level counts, no shards, no progress.
inline std::uint64_t count_range(std::uint64_t a, std::uint64_t b, const Options& options = {}) {
    const prefix4free_options c = detail::range_options(options);
    std::uint64_t n = 0;
    detail::check(prefix4free_count_range(a, b, &c, &n));
    return n;
}

// The members <= n, the sequence's counting function.
inline std::uint64_t count_up_to(std::uint64_t n, const Options& options = {}) {
    const prefix4free_options c = detail::range_options(options);
    std::uint64_t count = 0;
    detail::check(prefix4free_count_up_to(n, &c, &count));
    return count;
}

// The members of a range, ascending, in memory obtained once and first
// touched by the threads that found them (a std::vector would be filled
// with zeros first, by one thread).
class Values {
public:
    Values() = default;
    explicit Values(std::size_t size) : data_(new std::uint64_t[size]), size_(size) {}

    const std::uint64_t* data() const noexcept { return data_.get(); }
    std::uint64_t* data() noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::uint64_t* begin() const noexcept { return data(); }
    const std::uint64_t* end() const noexcept { return data() + size_; }
    std::uint64_t operator[](std::size_t i) const noexcept { return data_[i]; }
    std::uint64_t front() const noexcept { return data_[0]; }
    std::uint64_t back() const noexcept { return data_[size_ - 1]; }
    void shrink_to(std::size_t size) noexcept { size_ = std::min(size, size_); }
    operator std::vector<std::uint64_t>() const { return std::vector<std::uint64_t>(begin(), end()); }
    friend bool operator==(const Values& a, const std::vector<std::uint64_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::unique_ptr<std::uint64_t[]> data_;
    std::size_t size_ = 0;
};

// The members in [a, b], ascending, found on the options' threads: counted,
// then written in place.
inline Values values(std::uint64_t a, std::uint64_t b, const Options& options = {}) {
    const prefix4free_options c = detail::range_options(options);
    std::uint64_t count = 0;
    detail::check(prefix4free_count_range(a, b, &c, &count));
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t)) throw std::bad_alloc();
    Values out(static_cast<std::size_t>(count));
    std::size_t written = 0;
    detail::check(prefix4free_values_array(a, b, &c, out.data(), out.size(), &written));
    out.shrink_to(written);
    return out;
}

// The members in windows equal windows of [a, b], the last taking the
// remainder (window i starts at a + i * ((b - a + 1) / windows)).
inline std::vector<std::uint64_t> count_windows(std::uint64_t a, std::uint64_t b, std::uint64_t windows,
                                                const Options& options = {}) {
    const prefix4free_options c = detail::range_options(options);
    if (windows > std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t)) throw std::bad_alloc();
    // Room only for windows the call takes: a refused count of them (or range) is refused by it.
    std::vector<std::uint64_t> counts(a <= b && windows <= b - a + 1 ? static_cast<std::size_t>(windows) : 0);
    detail::check(prefix4free_count_windows(a, b, windows, &c, counts.data()));
    return counts;
}

// The n-th member, n from 1.
inline std::uint64_t nth(std::uint64_t n, const Options& options = {}) {
    const prefix4free_options c = detail::range_options(options);
    std::uint64_t v = 0;
    detail::check(prefix4free_nth(n, &c, &v));
    return v;
}

// The members one at a time from any start, either way: next() gives the
// least member above the last one given (at first: at or above start),
// prev() the greatest below it (at first: below start); an empty optional
// past either end of the members below 2^63. A start of 0 is before the
// first member: next() gives 1, prev() nothing (Python's Members(0) alike).
// Each step is a descent from
// the shortest failing prefix of the value it starts from: microseconds,
// and nothing kept but the last member given.
class MemberIterator {
public:
    explicit MemberIterator(std::uint64_t start = 1) : at_(start) {}

    std::optional<std::uint64_t> next() {
        if (!fresh_ && at_ >= largest_value) return std::nullopt;
        return step(prefix4free_next_member, fresh_ ? at_ : at_ + 1);
    }

    std::optional<std::uint64_t> prev() {
        if (at_ <= 1) return std::nullopt;
        return step(prefix4free_previous_member, at_ - 1);
    }

private:
    std::optional<std::uint64_t> step(prefix4free_status (*find)(std::uint64_t, std::uint64_t*), std::uint64_t from) {
        std::uint64_t member = 0;
        detail::check(find(from, &member));
        if (member == 0) return std::nullopt;
        at_ = member;
        fresh_ = false;
        return member;
    }
    std::uint64_t at_;
    bool fresh_ = true;
};

// The library's version, which may differ from the header's.
inline std::string version() { return prefix4free_version(); }

}  // namespace prefix4free
