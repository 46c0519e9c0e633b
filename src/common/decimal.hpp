// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Unsigned decimals as the programs' command lines and text files write
// them: digits only, no sign, no blanks.

#include <charconv>
#include <cstdint>
#include <string_view>

namespace prefix4free {

// True, with value set, when text is a decimal that fits in 64 bits.
inline bool parse_number(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace prefix4free
