// The gzip CRC-32 of two pieces of text one after the other, from the CRC of each and the length
// of the second: a member inflated in chunks on several threads is checked against the CRC in
// its trailer without a pass over the whole text on one thread.
#ifndef CRC32_COMBINE_HPP
#define CRC32_COMBINE_HPP

#include <cstdint>

std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes);

#endif
