// SPDX-License-Identifier: BSD-2-Clause
// The straightforward way to build the levels, kept as a yardstick for the
// benchmark: trial division by every u with 128-bit remainders, and one
// formatted stdio call per record. Same report, same files.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// Grows one level of numbers from the one before. main seeds prev.txt with the value 1, and each
// call of expand_level reads that file, writes the surviving children to array.txt and renames it
// over prev.txt. The calls therefore have to run in level order, since the file is the only state
// passed between them.
__extension__ typedef __int128 Int128;

namespace {

bool is_fourth_power_free(Int128 k) {
    if (k <= 15) return true;
    if ((k & 15) == 0) return false;
    // q ends the loop once it passes k: 17 is below 81 and is kept, while 162 is 2 * 81 and fails
    // at u = 3.
    for (Int128 u = 3;; ++u) {
        Int128 q = u * u * u * u;
        if (k < q) return true;
        if (k % q == 0) return false;
    }
}

constexpr long capacity = 1000000000;

long long expand_level() {
    Int128* temp = static_cast<Int128*>(std::malloc(sizeof(Int128) * capacity));
    if (!temp) {
        std::perror("expand_level: Error allocating 16000000000 bytes");
        std::exit(1);
    }
    FILE* out = std::fopen("array.txt", "w");
    FILE* in = std::fopen("prev.txt", "r");
    if (!out || !in) {
        std::perror("level file");
        std::exit(2);
    }
    long long number = 0;
    long fill = 0;
    long long n;
    while (std::fscanf(in, "%10lld", &n) == 1) {
        // Appending a binary digit to n gives its two children: 8 gives 16, which is dropped, and
        // 17, which is kept.
        for (Int128 k : {Int128(2) * n, Int128(2) * n + 1}) {
            if (!is_fourth_power_free(k)) continue;
            temp[fill++] = k;
            ++number;
            if (fill == capacity) {
                for (long i = 0; i < fill; ++i) std::fprintf(out, "%10lld\n", (long long)temp[i]);
                std::fflush(out);
                fill = 0;
            }
        }
    }
    for (long i = 0; i < fill; ++i) std::fprintf(out, "%10lld\n", (long long)temp[i]);
    std::free(temp);
    std::fclose(out);
    std::fclose(in);
    // Both streams are closed first, so buffered records reach array.txt before it becomes the
    // next call's input.
    std::rename("array.txt", "prev.txt");
    return number;
}

}  // namespace

int main() {
    FILE* seed = std::fopen("prev.txt", "w");
    if (!seed) return 2;
    std::fprintf(seed, "%10d\n", 1);
    std::fclose(seed);
    double sum = 0.5;
    for (int level = 2; level <= 63; ++level) {
        long long number = expand_level();
        float p = 1.0f;
        for (int i = 0; i < level; ++i) p *= 2.0f;
        // Level 2 holds 2 and 3, so it adds 2/4 and the sum becomes 1.0.
        sum += double(float(number) / p);
        // Either precision shows 17 significant digits.
        std::printf(" ITERATION %40d\n NUMBER    %40lld\n SUM       %20.*f     \n \n", level, number,
                    sum < 10 ? 16 : 15, sum);
        std::fflush(stdout);
    }
}
