// The portable kernel: any x86-64. Bits are doubled by shifts and masks and
// counted by the compiler's generic popcount, whichever the processor.

#include <bit>

#include "count/kernel.hpp"
#include "count/scalar_walk.hpp"

namespace {

struct PortableBits {
    static std::uint64_t spread(std::uint64_t x) {
        x &= 0xFFFFFFFF;
        x = (x | (x << 16)) & 0x0000FFFF0000FFFF;
        x = (x | (x << 8)) & 0x00FF00FF00FF00FF;
        x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0F;
        x = (x | (x << 2)) & 0x3333333333333333;
        x = (x | (x << 1)) & 0x5555555555555555;
        return x | (x << 1);
    }
    static int popcount(std::uint64_t x) { return std::popcount(x); }
};

class PortableWalk final : public KernelWalk {
public:
    PortableWalk(int split_depth, int last_level)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)) {
        for (int d = split_depth + 1; d <= last_level; ++d) sieves_.emplace_back(std::uint64_t(1) << d);
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        for (int d = split_ + 1; d <= last_; ++d)
            sieves_[std::size_t(d - split_ - 1)].limit_to((w + 1) << (d - split_));
        scalar_walk<PortableBits>(sieves_, stack_.data(), split_, last_, w, mask, counts);
    }

private:
    int split_, last_;
    std::vector<DepthSieve> sieves_;
    std::vector<PendingWord> stack_;
};

}  // namespace

std::unique_ptr<KernelWalk> make_portable_walk(int split_depth, int last_level) {
    return std::make_unique<PortableWalk>(split_depth, last_level);
}
