// A prefix key (an abbreviated key, as string sorts use) of a held read: its first bytes as one
// number that orders reads as their bytes do, and that holds its leading A, C, G and T themselves,
// so that the block need not.
//
// Each of the first 16 bytes is a four-bit symbol, the first in the highest bits. A, C, G and T
// have even symbols of their own; every other byte falls into the odd symbol of the range
// between them (below A, between A and C, ..., above T), and the read's end is 0, below all.
// The number stops after the first symbol that is not A, C, G or T: the bytes from there on
// decide among reads whose numbers are the same, and those numbers are the same only for reads
// with the same leading bases.
#ifndef READ_LEAD_HPP
#define READ_LEAD_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lead {

constexpr std::size_t symbols = 16;

struct ReadLead {
    std::uint64_t key;
    std::size_t bases; // the leading A, C, G and T that the key holds
};

constexpr std::array<unsigned char, 256> makeSymbols() {
    std::array<unsigned char, 256> table{};
    const char exact[] = {'A', 'C', 'G', 'T'};
    for (int byte = 0; byte < 256; ++byte) {
        unsigned char symbol = 1;
        for (int e = 0; e < 4; ++e) {
            if (byte == exact[e]) {
                symbol = static_cast<unsigned char>(2 * e + 2);
            } else if (byte > exact[e]) {
                symbol = static_cast<unsigned char>(2 * e + 3);
            }
        }
        table[static_cast<std::size_t>(byte)] = symbol;
    }
    return table;
}
inline constexpr std::array<unsigned char, 256> symbolOf = makeSymbols();

constexpr unsigned shiftOf(std::size_t i) {
    return static_cast<unsigned>(60 - 4 * i);
}

#if defined(__SSE2__)
// The lead of 16 bytes that are all A, C, G and T, as most reads begin, in a few instructions
// instead of a lookup and a test for each byte: false where any other byte is among them.
inline bool leadOfBases16(const char* bytes, std::uint64_t& key) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i isA = _mm_cmpeq_epi8(block, _mm_set1_epi8('A'));
    const __m128i isC = _mm_cmpeq_epi8(block, _mm_set1_epi8('C'));
    const __m128i isG = _mm_cmpeq_epi8(block, _mm_set1_epi8('G'));
    const __m128i isT = _mm_cmpeq_epi8(block, _mm_set1_epi8('T'));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isA, isC), _mm_or_si128(isG, isT))) != 0xFFFF) {
        return false;
    }
    const __m128i symbol = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(isA, _mm_set1_epi8(2)), _mm_and_si128(isC, _mm_set1_epi8(4))),
        _mm_or_si128(_mm_and_si128(isG, _mm_set1_epi8(6)), _mm_and_si128(isT, _mm_set1_epi8(8))));
    // Each two neighbours into one byte, the first in its high nibble; the eight bytes in order
    // from the lowest, which the key holds from its highest.
    const __m128i pairs = _mm_or_si128(
        _mm_and_si128(_mm_slli_epi16(symbol, 4), _mm_set1_epi16(0xF0)), _mm_srli_epi16(symbol, 8));
    const __m128i packedPairs = _mm_packus_epi16(pairs, pairs);
    key = __builtin_bswap64(static_cast<std::uint64_t>(_mm_cvtsi128_si64(packedPairs)));
    return true;
}
#endif

// The lead of a read whose bases are [bytes, bytes + n).
inline ReadLead readLead(const char* bytes, std::size_t n) {
#if defined(__SSE2__)
    std::uint64_t bases16;
    if (n >= symbols && leadOfBases16(bytes, bases16)) {
        return ReadLead{bases16, symbols};
    }
#endif
    const std::size_t most = n < symbols ? n : symbols;
    std::uint64_t key = 0;
    std::size_t i = 0;
    for (; i < most; ++i) {
        const unsigned symbol = symbolOf[static_cast<unsigned char>(bytes[i])];
        key |= std::uint64_t(symbol) << shiftOf(i);
        if ((symbol & 1) != 0) {
            break;
        }
    }
    return ReadLead{key, i};
}

// How many leading bases the key holds: its symbols before the first that is odd or 0.
inline std::size_t basesOf(std::uint64_t key) {
    constexpr std::uint64_t lowBits = 0x1111111111111111u;
    const std::uint64_t odd = key & lowBits;
    const std::uint64_t none = ~key;
    const std::uint64_t zero = none & (none >> 1) & (none >> 2) & (none >> 3) & lowBits;
    const std::uint64_t stops = odd | zero;
    return stops == 0 ? symbols : static_cast<std::size_t>(__builtin_clzll(stops)) / 4;
}

// Writes the leading bases that the key holds to `to` and returns how many.
inline std::size_t writeBases(std::uint64_t key, char* to) {
    const std::size_t n = basesOf(key);
    for (std::size_t i = 0; i < n; ++i) {
        to[i] = "ACGT"[((key >> shiftOf(i)) & 15) / 2 - 1];
    }
    return n;
}

// The 16 bases of a key that holds 16, packed as PackedBases.hpp packs them, the first in the
// highest bits: each base's symbol (2 to 8) halved less one is its code, and the codes of each
// two neighbours, then of each two pairs and so on, are moved together.
inline std::uint32_t packedBases(std::uint64_t key) {
    std::uint64_t codes = ((key >> 1) & 0x7777777777777777u) - 0x1111111111111111u;
    codes = (codes | (codes >> 2)) & 0x0F0F0F0F0F0F0F0Fu;
    codes = (codes | (codes >> 4)) & 0x00FF00FF00FF00FFu;
    codes = (codes | (codes >> 8)) & 0x0000FFFF0000FFFFu;
    return static_cast<std::uint32_t>(codes | (codes >> 16));
}

} // namespace lead

#endif
