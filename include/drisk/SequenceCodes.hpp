// The utility module's base pairing and two-bit code as tables over every byte value, for code
// that works on reads a byte at a time and cannot afford a call per read or base. The module's
// own functions are built on them, so there is one pairing and one base order.
#ifndef DRISK_SEQUENCE_CODES_HPP
#define DRISK_SEQUENCE_CODES_HPP

#include <array>
#include <cstddef>
#include <cstdint>

namespace drisk {
namespace utils {

namespace detail {

constexpr std::array<unsigned char, 256> makeBasePartners() {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<unsigned char>(i);
    }
    const char pairs[][2] = {{'A', 'T'}, {'C', 'G'}, {'R', 'Y'},
                             {'K', 'M'}, {'B', 'V'}, {'D', 'H'}};
    for (const auto& pair : pairs) {
        const auto upper0 = static_cast<unsigned char>(pair[0]);
        const auto upper1 = static_cast<unsigned char>(pair[1]);
        table[upper0] = upper1;
        table[upper1] = upper0;
        table[upper0 + ('a' - 'A')] = static_cast<unsigned char>(upper1 + ('a' - 'A'));
        table[upper1 + ('a' - 'A')] = static_cast<unsigned char>(upper0 + ('a' - 'A'));
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> makeTwoBitValues() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = 0xFF;
    }
    table['A'] = 0;
    table['G'] = 1;
    table['C'] = 2;
    table['T'] = 3;
    return table;
}

} // namespace detail

// The complement of every byte: A and T, C and G, and the IUPAC codes whose base sets
// complement each other (R and Y, K and M, B and V, D and H) are partners, in either case;
// every other byte (N, S, W, gaps, anything else) is its own partner. So it loses nothing:
// applied twice it gives every byte back. reverseComplement complements only the four
// upper-case bases by it and turns every other byte into N.
inline constexpr std::array<unsigned char, 256> basePartner = detail::makeBasePartners();

// The two-bit values of the packed format of twoBitEncode: A 0, G 1, C 2, T 3 (the base's first
// stream bit is the low bit), notTwoBitBase for every other byte. Base q of a byte counts
// v * 4^q, the first base in the lowest bits. twoBitEncode packs N as A besides.
inline constexpr std::uint8_t notTwoBitBase = 0xFF;
inline constexpr std::array<std::uint8_t, 256> twoBitValue = detail::makeTwoBitValues();
inline constexpr char twoBitLetter[4] = {'A', 'G', 'C', 'T'};

} // namespace utils
} // namespace drisk

#endif
