// SPDX-License-Identifier: BSD-2-Clause
// The run-time tests of the features: one line per feature, for the
// architecture that has it; on any other, a feature is absent.

#include "count/kernels/features.hpp"

#if defined(__aarch64__)
#include <sys/auxv.h>
#include <sys/prctl.h>
#endif

#include <bit>

namespace prefix4free::counter {

namespace {

#if defined(__aarch64__)
bool hwcap(unsigned long bits) { return (getauxval(AT_HWCAP) & bits) == bits; }
bool hwcap2(unsigned long bits) { return (getauxval(AT_HWCAP2) & bits) == bits; }

// The vector length from the kernel, not from an SVE instruction, which
// would die of SIGILL on a processor without SVE.
unsigned sve_words_from_kernel() {
    if (!hwcap(HWCAP_SVE)) return 0;
    const int vl = ::prctl(PR_SVE_GET_VL);
    return vl < 0 ? 0 : unsigned(vl & PR_SVE_VL_LEN_MASK) / 8;
}

bool sve_length_is_a_power_of_2() {
    const unsigned words = sve_words_from_kernel();
    return words >= 2 && words <= 32 && std::has_single_bit(words);
}
#endif

bool feature_here(Feature f) {
#if defined(__x86_64__)
    __builtin_cpu_init();
#endif
    switch (f) {
#if defined(__x86_64__)
    case Feature::popcnt: return __builtin_cpu_supports("popcnt");
    case Feature::bmi2: return __builtin_cpu_supports("bmi2");
    case Feature::avx2: return __builtin_cpu_supports("avx2");
    case Feature::avx512f: return __builtin_cpu_supports("avx512f");
    case Feature::avx512bw: return __builtin_cpu_supports("avx512bw");
    case Feature::avx512vpopcntdq: return __builtin_cpu_supports("avx512vpopcntdq");
    // CPUID.(EAX=7,ECX=0):ECX bit 8; its AVX-512 forms need the zmm state
    // that avx512f's test already asks the system for.
    case Feature::gfni: return __builtin_cpu_supports("gfni");
#endif
#if defined(__aarch64__)
    case Feature::simd: return hwcap(HWCAP_ASIMD);
    case Feature::sve: return hwcap(HWCAP_SVE);
    case Feature::sve2: return hwcap2(HWCAP2_SVE2);
    case Feature::sve2_bitperm: return hwcap2(HWCAP2_SVEBITPERM);
    case Feature::sve_power_of_2_length: return hwcap(HWCAP_SVE) && sve_length_is_a_power_of_2();
#endif
    default: return false;  // another architecture's
    }
}

}  // namespace

bool features_here(FeatureSet needs) {
    for (unsigned f = 0; f < unsigned(Feature::count); ++f)
        if (needs.has(Feature(f)) && !feature_here(Feature(f))) return false;
    return true;
}

unsigned sve_vector_words_here() {
#if defined(__aarch64__)
    return sve_words_from_kernel();
#else
    return 0;
#endif
}

std::string features_text(FeatureSet needs) {
    if (needs.empty()) return "any 64-bit processor";
    std::string text;
    int left = needs.size();
    for (unsigned f = 0; f < unsigned(Feature::count); ++f) {
        if (!needs.has(Feature(f))) continue;
        text += feature_names[f].text;
        --left;
        text += left > 1 ? ", " : left == 1 ? " and " : "";
    }
    return text;
}

}  // namespace prefix4free::counter
