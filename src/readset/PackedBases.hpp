// Bases held four to a byte, two bits each, the first in the highest bits, in the codes of their
// order (A 0, C 1, G 2, T 3): packed bases order as their letters do, so held reads of A, C, G
// and T alone take a quarter of the bytes and are still compared where they are held. Runs pack
// their bases the other way round within a byte and in the module's codes (RunFormat.cpp), since
// they only ever unpack them.
#ifndef PACKED_BASES_HPP
#define PACKED_BASES_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace packed {

constexpr std::size_t bytesFor(std::size_t bases) {
    return (bases + 3) / 4;
}

inline bool isBase(unsigned char byte) {
    return byte == 'A' || byte == 'C' || byte == 'G' || byte == 'T';
}

// Whether all of [bytes, bytes + n) are A, C, G or T.
inline bool allBases(const char* bytes, std::size_t n) {
    const auto* from = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i bases = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('A')),
                                                        _mm_cmpeq_epi8(block, _mm_set1_epi8('C'))),
                                           _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('G')),
                                                        _mm_cmpeq_epi8(block, _mm_set1_epi8('T'))));
        if (_mm_movemask_epi8(bases) != 0xFFFF) {
            return false;
        }
    }
#endif
    for (; i < n; ++i) {
        if (!isBase(from[i])) {
            return false;
        }
    }
    return true;
}

// The byte of four letters, the first in the lowest byte of `letters`. The bits 1 and 2 of A, C,
// G and T (0x41, 0x43, 0x47, 0x54) told apart by their xor are their codes; the multiplication
// moves the four codes, each in the low bits of its byte, into bits 24 to 31, the first highest.
inline unsigned char packFour(std::uint32_t letters) {
    const std::uint64_t codes = ((letters >> 1) ^ (letters >> 2)) & 0x03030303u;
    return static_cast<unsigned char>((codes * 0x40100401u) >> 24);
}

#if defined(__SSE2__)
// Packs 16 two-bit codes, each in the low bits of its byte of `codes`, to four bytes at `to`, the
// first in the highest bits: the codes of each two neighbours into one nibble, the nibbles of
// each two into one byte, the bytes side by side.
inline void packSixteenCodes(__m128i codes, unsigned char* to) {
    const __m128i nibbles = _mm_and_si128(
        _mm_or_si128(_mm_slli_epi16(codes, 2), _mm_srli_epi16(codes, 8)), _mm_set1_epi16(0x0F));
    const __m128i packed =
        _mm_and_si128(_mm_or_si128(_mm_slli_epi32(nibbles, 4), _mm_srli_epi32(nibbles, 16)),
                      _mm_set1_epi32(0xFF));
    const __m128i narrow = _mm_packus_epi16(_mm_packs_epi32(packed, packed), packed);
    const int four = _mm_cvtsi128_si32(narrow);
    std::memcpy(to, &four, sizeof four);
}

// Packs 16 letters, all A, C, G or T, to four bytes at `to`, as packFour does.
inline void packSixteen(const char* letters, unsigned char* to) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters));
    packSixteenCodes(
        _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(bytes, 1), _mm_srli_epi16(bytes, 2)),
                      _mm_set1_epi8(3)),
        to);
}
#endif

// Packs n letters that are all A, C, G or T (allBases) to [to, to + bytesFor(n)); the bits after
// the last base are 0.
inline void pack(const char* letters, std::size_t n, unsigned char* to) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        packSixteen(letters + i, to);
        to += 4;
    }
#endif
    for (; i + 4 <= n; i += 4) {
        std::uint32_t four;
        std::memcpy(&four, letters + i, 4);
        *to++ = packFour(four);
    }
    if (i < n) {
        // The last letters gathered in a register: copied to a word on the stack, they were
        // loaded back whole before their bytes had all been stored, a stall at the end of every
        // read whose length is not a multiple of four. A zero byte packs as A does.
        std::uint32_t four = 0;
        for (unsigned k = 0; i + k < n; ++k) {
            four |= std::uint32_t(static_cast<unsigned char>(letters[i + k])) << (8 * k);
        }
        *to = packFour(four);
    }
}

constexpr std::array<std::array<char, 4>, 256> makeLetters() {
    std::array<std::array<char, 4>, 256> table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        for (std::size_t i = 0; i < 4; ++i) {
            table[byte][i] = "ACGT"[(byte >> (6 - 2 * i)) & 3];
        }
    }
    return table;
}
inline constexpr std::array<std::array<char, 4>, 256> lettersOf = makeLetters();

#if defined(__SSE2__)
// Writes the 16 letters of the four bytes at `from` to `to`. Unpacking is on the way of every held
// read to a run or a batch, right after the read's cache miss: a table lookup of each byte would
// keep the processor busy with one read, where these few instructions let the misses of the next
// reads overlap with it.
inline void unpackSixteen(const unsigned char* from, char* to) {
    std::uint32_t four;
    std::memcpy(&four, from, sizeof four);
    __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(four));
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    bytes = _mm_unpacklo_epi16(bytes, bytes); // each byte four times, for each of its bases
    // Each letter's two bits where its byte holds them: the first base in the highest.
    const __m128i places = _mm_set1_epi32(0x030C30C0);
    const __m128i bits = _mm_and_si128(bytes, places);
    const __m128i isC = _mm_cmpeq_epi8(bits, _mm_and_si128(places, _mm_set1_epi8(0x55)));
    const __m128i isG = _mm_cmpeq_epi8(bits, _mm_and_si128(places, _mm_set1_epi8(-0x56)));
    const __m128i isT = _mm_cmpeq_epi8(bits, places);
    __m128i letters = _mm_set1_epi8('A');
    letters = _mm_add_epi8(letters, _mm_and_si128(isC, _mm_set1_epi8('C' - 'A')));
    letters = _mm_add_epi8(letters, _mm_and_si128(isG, _mm_set1_epi8('G' - 'A')));
    letters = _mm_add_epi8(letters, _mm_and_si128(isT, _mm_set1_epi8('T' - 'A')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), letters);
}
#endif

// Writes the n letters packed at `from` to [to, to + n).
inline void unpack(const unsigned char* from, std::size_t n, char* to) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        unpackSixteen(from + i / 4, to + i);
    }
#endif
    for (; i + 4 <= n; i += 4) {
        std::memcpy(to + i, lettersOf[from[i / 4]].data(), 4);
    }
    if (i < n) {
        std::memcpy(to + i, lettersOf[from[i / 4]].data(), n - i);
    }
}

inline std::uint64_t bigEndianWord(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return __builtin_bswap64(word);
}

// Where the `na` bases packed at `a` stand against the `nb` packed at `b` in the order of their
// letters: negative, zero or positive. The bases both have decide; else the shorter comes first.
inline int compare(const unsigned char* a, std::size_t na, const unsigned char* b, std::size_t nb) {
    const std::size_t shared = std::min(na, nb);
    const std::size_t whole = shared / 4;
    std::size_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        const std::uint64_t x = bigEndianWord(a + i);
        const std::uint64_t y = bigEndianWord(b + i);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    for (; i < whole; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (shared % 4 != 0) {
        const unsigned mask = (0xFFu << (8 - 2 * (shared % 4))) & 0xFFu;
        const unsigned x = a[whole] & mask;
        const unsigned y = b[whole] & mask;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return na < nb ? -1 : na > nb ? 1 : 0;
}

} // namespace packed

#endif
