// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What a kernel needs of the processor, stated once: each kernel file names
// its instructions in the string it gives its target attribute (KERNEL_ISA),
// and target_features reads the same string at compile time, so that the
// instructions a kernel is built for and those the processor is asked for
// before it runs cannot drift apart. From that set come the test of whether
// a kernel runs here, its "needs" text and its place in auto's order.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace prefix4free::counter {

// The instruction-set extensions any kernel may need, by the names the
// target attribute gives them, plus the conditions a walk adds of its own.
enum class Feature : unsigned {
    // x86-64
    popcnt,
    bmi2,
    avx2,
    avx512f,
    avx512bw,
    avx512vpopcntdq,
    gfni,
    // aarch64
    simd,
    sve,
    sve2,
    sve2_bitperm,
    // Not an extension: the SVE walks are built for vector lengths that are
    // powers of 2 (as every SVE processor's is; the architecture first
    // allowed any multiple of 128 bits).
    sve_power_of_2_length,
    count
};

// A set of features, as a kernel needs them.
class FeatureSet {
public:
    constexpr FeatureSet() = default;
    constexpr FeatureSet(Feature f) : bits_(bit(f)) {}
    constexpr bool has(Feature f) const { return (bits_ & bit(f)) != 0; }
    constexpr bool contains(FeatureSet other) const { return (bits_ & other.bits_) == other.bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr int size() const { return __builtin_popcount(bits_); }
    constexpr FeatureSet operator|(FeatureSet other) const { return from_bits(bits_ | other.bits_); }
    constexpr bool operator==(const FeatureSet&) const = default;

private:
    static constexpr std::uint32_t bit(Feature f) { return std::uint32_t(1) << unsigned(f); }
    static constexpr FeatureSet from_bits(std::uint32_t bits) {
        FeatureSet s;
        s.bits_ = bits;
        return s;
    }
    std::uint32_t bits_ = 0;
};
static_assert(unsigned(Feature::count) <= 32, "a FeatureSet holds 32 features");

// A feature's name in a target attribute ("avx512vpopcntdq", "sve2-bitperm";
// none for a condition that is not an extension) and as people read it.
struct FeatureNames {
    const char* target;
    const char* text;
};
inline constexpr FeatureNames feature_names[] = {
    {"popcnt", "POPCNT"},
    {"bmi2", "BMI2"},
    {"avx2", "AVX2"},
    {"avx512f", "AVX-512 F"},
    {"avx512bw", "AVX-512 BW"},
    {"avx512vpopcntdq", "AVX-512 VPOPCNTDQ"},
    {"gfni", "GFNI"},
    {"simd", "Advanced SIMD"},
    {"sve", "SVE"},
    {"sve2", "SVE2"},
    {"sve2-bitperm", "SVE2's bit permutes"},
    {"", "a vector length that is a power of 2"},
};
static_assert(std::size(feature_names) == unsigned(Feature::count));

// The features a target attribute's string asks for: x86's "popcnt,bmi2"
// or aarch64's "+sve+sve2"; tuning options ("prefer-vector-width=512") ask
// for none. A name not in feature_names does not compile: a kernel cannot
// be built for an instruction set that no run-time test looks for.
consteval FeatureSet target_features(std::string_view target) {
    FeatureSet set;
    while (!target.empty()) {
        const std::size_t end = target.find_first_of(",+");
        const std::string_view name = target.substr(0, end);
        target = end == std::string_view::npos ? std::string_view() : target.substr(end + 1);
        if (name.empty() || name.find('=') != std::string_view::npos) continue;
        bool known = false;
        for (unsigned f = 0; f < unsigned(Feature::count); ++f)
            if (name == feature_names[f].target && !name.empty()) {
                set = set | Feature(f);
                known = true;
            }
        if (!known) throw "an instruction set that feature_names does not list";
    }
    return set;
}

// Whether this processor has every feature of needs.
bool features_here(FeatureSet needs);

// The words of this processor's SVE vectors; 0 without SVE.
unsigned sve_vector_words_here();

// "POPCNT, BMI2 and AVX2"; for no feature, "any 64-bit processor".
std::string features_text(FeatureSet needs);

}  // namespace prefix4free::counter
