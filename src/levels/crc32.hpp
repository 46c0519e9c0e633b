// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// CRC-32 as zlib, gzip and PNG compute it (polynomial 0x04C11DB7, bits
// reflected, all ones in and out), so that what the program records of a
// level file can be checked by any tool: Python's zlib.crc32, `crc32` of
// libarchive-zip-perl. Pieces of a file are summed on any thread and joined
// in order by crc32_combine.

#include <cstddef>
#include <cstdint>

namespace prefix4free::levels {

// The CRC-32 of the bytes whose CRC-32 is crc followed by data[0, size).
std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size);

// The CRC-32 of two pieces one after the other, from the first's CRC-32,
// the second's and the second's length.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, unsigned long long second_bytes);

}  // namespace prefix4free::levels
