// The look-up tables that deflate's prefix codes are decoded with: one look-up of the next bits
// gives what they stand for, for every code but the longest, which take one look-up more in a
// table of their own prefix. A literal/length table takes the bytes that are no text for damage,
// so that the decoding loop does not check a literal again. (Two literals in one entry, where
// both codes fit, cost more to build than they saved: FASTQ's bases are copies as often as not,
// the literals 4 % of its symbols.)
#ifndef DEFLATE_CODE_TABLES_HPP
#define DEFLATE_CODE_TABLES_HPP

#include <array>
#include <cstddef>
#include <cstdint>

// An entry is 32 bits: the bits it takes (bits 0-5: its code's, and those of a length's or a
// distance's extra bits, which come last), a count of extra bits or of a subtable's index bits
// (bits 8-11), its kind (bits 12-14) and what it stands for (bits 16-31: a literal, a length's
// or a distance's base, or a subtable's first entry). Each field is where taking it out costs
// least: the bits taken are the count a shift takes as it is.
namespace deflate_entry {
constexpr std::uint32_t bitsTakenMask = 63;
// Literals and distances are of no kind; a single test tells them from everything else.
constexpr std::uint32_t kindMask = 7u << 12;
constexpr std::uint32_t length = 1u << 12;
constexpr std::uint32_t blockEnd = 2u << 12;
constexpr std::uint32_t subtable = 3u << 12;
constexpr std::uint32_t damage = 4u << 12;

constexpr std::array<std::uint32_t, 16> lowMasks = {0,   1,   3,    7,    15,   31,   63,    127,
                                                    255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

inline unsigned bitsTaken(std::uint32_t entry) {
    return entry & bitsTakenMask;
}
inline unsigned extraBits(std::uint32_t entry) {
    return (entry >> 8) & 15;
}
inline std::uint32_t kind(std::uint32_t entry) {
    return entry & kindMask;
}
inline std::uint32_t value(std::uint32_t entry) {
    return entry >> 16;
}
// A length's or a distance's value: its base and its extra bits, of the bits the entry is for.
inline std::uint32_t valueWithExtra(std::uint32_t entry, std::uint64_t bits) {
    const unsigned extra = extraBits(entry);
    return value(entry) +
           static_cast<std::uint32_t>((bits >> (bitsTaken(entry) - extra)) & lowMasks[extra]);
}
} // namespace deflate_entry

constexpr unsigned literalRootBits = 11;
constexpr unsigned distanceRootBits = 9;
constexpr unsigned codeLengthRootBits = 7;

// The root's entries and room for the subtables of the codes longer than its bits: a subtable of
// a complete code holds at most 2^(longest - root) entries, and at least two codes of its own.
template <unsigned rootBits, unsigned symbols, unsigned longest> struct CodeTable {
    static constexpr std::size_t rootSize = std::size_t(1) << rootBits;
    static constexpr std::size_t capacity =
        rootSize +
        (longest > rootBits ? (symbols / 2) * (std::size_t(1) << (longest - rootBits)) : 0);
    std::array<std::uint32_t, capacity> entries;
    std::uint32_t root(std::uint64_t bits) const { return entries[bits & (rootSize - 1)]; }
};

using LiteralTable = CodeTable<literalRootBits, 288, 15>;
using DistanceTable = CodeTable<distanceRootBits, 32, 15>;
using CodeLengthTable = CodeTable<codeLengthRootBits, 19, 7>;

// Each builds the table of the code of `lengths`, one for each of `symbols`; false where the
// code is not complete (over-subscribed, or lacking codes), which deflate data from a compressor
// never is but a wrongly guessed block start nearly always is.
bool buildLiteralTable(const std::uint8_t* lengths, unsigned symbols, LiteralTable& table);
bool buildDistanceTable(const std::uint8_t* lengths, unsigned symbols, DistanceTable& table);
bool buildCodeLengthTable(const std::uint8_t* lengths, CodeLengthTable& table);

// The bytes that FASTQ and FASTA are made of: printable ASCII in lines.
constexpr bool isTextByte(std::uint8_t byte) {
    return (byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\r' || byte == '\t';
}

#endif
