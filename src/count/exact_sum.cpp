// SPDX-License-Identifier: BSD-2-Clause
#include "count/exact_sum.hpp"

namespace prefix4free::counter {

// Feeds ExactSum in rising order, as it shifts by the level difference; level 1 gives "0.5".
std::string exact_sum_text(const LevelCounts& counts, int level) {
    ExactSum exact;
    for (int j = 2; j <= level; ++j) exact.add_level(j, counts[std::size_t(j)]);
    return exact.text();
}

}  // namespace prefix4free::counter
