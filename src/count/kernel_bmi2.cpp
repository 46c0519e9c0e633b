// The POPCNT and BMI2 kernel: the portable word walk with each 32-bit half
// doubled by one pdep instead of ten shifts and masks, and bits counted by
// the popcnt instruction instead of a call to libgcc's software count (a
// quarter of the portable kernel's time).

#include <immintrin.h>  // declares the pdep builtin

#include "count/kernel.hpp"
#include "count/scalar_walk.hpp"

#define BMI2_KERNEL __attribute__((target("popcnt,bmi2")))

namespace {

struct Bmi2Bits {
    [[gnu::always_inline]] static std::uint64_t spread(std::uint64_t x) {
        return __builtin_ia32_pdep_di(x, 0x5555555555555555) * 3;
    }
    [[gnu::always_inline]] static int popcount(std::uint64_t x) { return __builtin_popcountll(x); }
};

class Bmi2Walk final : public KernelWalk {
public:
    Bmi2Walk(int split_depth, int last_level)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)) {
        for (int d = split_depth + 1; d <= last_level; ++d) sieves_.emplace_back(std::uint64_t(1) << d);
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        for (int d = split_ + 1; d <= last_; ++d)
            sieves_[std::size_t(d - split_ - 1)].limit_to((w + 1) << (d - split_));
        descend(w, mask, counts);
    }

private:
    BMI2_KERNEL void descend(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) {
        scalar_walk<Bmi2Bits>(sieves_, stack_.data(), split_, last_, w, mask, counts);
    }

    int split_, last_;
    std::vector<DepthSieve> sieves_;
    std::vector<PendingWord> stack_;
};

}  // namespace

std::unique_ptr<KernelWalk> make_bmi2_walk(int split_depth, int last_level) {
    return std::make_unique<Bmi2Walk>(split_depth, last_level);
}
