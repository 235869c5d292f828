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

// The lead of a read whose bases are [bytes, bytes + n).
inline ReadLead readLead(const char* bytes, std::size_t n) {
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

} // namespace lead

#endif
