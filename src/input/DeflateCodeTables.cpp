/*
 * Turns a list of code lengths into a table that is indexed by the next input bits. One template
 * does the work for the three alphabets: it checks that the code is complete, numbers the codes
 * canonically, fills the root, then lays out and fills subtables for codes longer than the root's
 * bits. What an entry says of its symbol is left to the function passed in, so literals, distances
 * and code lengths share the same placement.
 */
#include "input/DeflateCodeTables.hpp"

#include <algorithm>

namespace {

constexpr unsigned longestCode = 15;

// Indexed by symbol - 257, together with lengthExtra: symbol 265 is index 8, base 11 with one
// extra bit, so it covers lengths 11 and 12.
constexpr std::array<std::uint16_t, 29> lengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                        4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                        9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reverses the low `length` bits: 110 of three bits becomes 011.
std::uint32_t reversed(std::uint32_t code, unsigned length) {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < length; ++i) {
        result = (result << 1) | ((code >> i) & 1);
    }
    return result;
}

// Writes the entry at each index whose low stepBits bits are `first`: with first 3, stepBits 3 and
// size 2048, that is 3, 11, 19 and so on, 256 entries.
void replicate(std::uint32_t* entries, std::uint32_t first, unsigned stepBits, std::size_t size,
               std::uint32_t entry) {
    for (std::size_t i = first; i < size; i += std::size_t(1) << stepBits) {
        entries[i] = entry;
    }
}

// Fills the table of the canonical code of `lengths` (deflate's codes are sent first bit lowest,
// so a code's bits are looked up reversed): a code of the root's bits or fewer fills every root
// entry that its bits begin, a longer one the entries of the subtable of its first root bits,
// which is as large as the longest code of that prefix needs.
template <typename Table, typename EntryOf>
bool fillTable(const std::uint8_t* lengths, unsigned symbols, unsigned rootBits, Table& table,
               EntryOf entryOf) {
    // Each length indexes this array, so none may exceed 15.
    std::array<std::uint16_t, longestCode + 1> counts{};
    for (unsigned s = 0; s < symbols; ++s) {
        ++counts[lengths[s]];
    }
    // Length 0 marks an unused symbol; counted, it would shift the first code of length 1 away
    // from 0.
    counts[0] = 0;
    // The codes still free at each length: lengths 1, 2, 2 leave 1, then 0. Below zero the code is
    // over-subscribed.
    std::int32_t left = 1;
    for (unsigned length = 1; length <= longestCode; ++length) {
        left = 2 * left - counts[length];
        if (left < 0) {
            return false;
        }
    }
    // A complete code reaches every root entry, so the table needs no clearing before it is filled
    // again.
    if (left != 0) {
        return false;
    }
    // The first code of each length: lengths 1, 2, 2 give 0 for one bit and binary 10 for two.
    std::array<std::uint32_t, longestCode + 1> nextCode{};
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= longestCode; ++length) {
        code = (code + counts[length - 1]) << 1;
        nextCode[length] = code;
    }
    std::uint32_t* entries = table.entries.data();
    const std::size_t rootSize = std::size_t(1) << rootBits;
    // The codes longer than the root's bits, first sized by prefix, then placed.
    std::array<std::uint16_t, 288> longBits{};
    std::array<std::uint8_t, Table::rootSize> subtableBits{};
    std::array<std::uint16_t, Table::rootSize> subtableStart{};
    bool anyLong = false;
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) {
            continue;
        }
        // Symbols of equal length take consecutive codes in symbol order, as a canonical code
        // requires.
        const std::uint32_t bits = reversed(nextCode[length]++, length);
        if (length <= rootBits) {
            replicate(entries, bits, length, rootSize, entryOf(s, length));
            continue;
        }
        anyLong = true;
        longBits[s] = static_cast<std::uint16_t>(bits);
        // The longest code under a prefix sizes its subtable: with 11 root bits, codes of 12 and
        // 14 bits need 3 index bits, so 8 entries.
        std::uint8_t& wanted = subtableBits[bits & (rootSize - 1)];
        wanted = std::max(wanted, static_cast<std::uint8_t>(length - rootBits));
    }
    if (!anyLong) {
        return true;
    }
    std::size_t used = rootSize;
    for (std::size_t prefix = 0; prefix < rootSize; ++prefix) {
        if (subtableBits[prefix] == 0) {
            continue;
        }
        const std::size_t size = std::size_t(1) << subtableBits[prefix];
        if (used + size > Table::capacity) {
            return false;
        }
        subtableStart[prefix] = static_cast<std::uint16_t>(used);
        // The bits-taken field stays zero here, since the subtable's entry counts the whole code.
        entries[prefix] = deflate_entry::subtable | std::uint32_t(subtableBits[prefix]) << 8 |
                          static_cast<std::uint32_t>(used) << 16;
        used += size;
    }
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned length = lengths[s];
        if (length <= rootBits) {
            continue;
        }
        const std::uint32_t prefix = longBits[s] & (rootSize - 1);
        // Placed by the bits past the root's, but given the full length: a 13-bit code under an
        // 11-bit root steps by 4, filling two entries of a subtable of 8.
        replicate(entries + subtableStart[prefix], longBits[s] >> rootBits, length - rootBits,
                  std::size_t(1) << subtableBits[prefix], entryOf(s, length));
    }
    return true;
}

std::uint32_t literalEntry(unsigned symbol, unsigned length) {
    if (symbol < 256) {
        if (!isTextByte(static_cast<std::uint8_t>(symbol))) {
            return deflate_entry::damage | length;
        }
        return std::uint32_t(symbol) << 16 | length;
    }
    if (symbol == 256) {
        return deflate_entry::blockEnd | length;
    }
    const unsigned code = symbol - 257;
    // Symbols 286 and 287 can have a code but stand for no length.
    if (code >= lengthBase.size()) {
        return deflate_entry::damage | length;
    }
    // Bits taken include the extra ones: symbol 265 with a 7-bit code gives value 11, one extra
    // bit and 8 bits taken.
    return std::uint32_t(lengthBase[code]) << 16 | std::uint32_t(lengthExtra[code]) << 8 |
           deflate_entry::length | (length + lengthExtra[code]);
}

std::uint32_t distanceEntry(unsigned symbol, unsigned length) {
    // Likewise symbols 30 and 31 stand for no distance.
    if (symbol >= distanceBase.size()) {
        return deflate_entry::damage | length;
    }
    return std::uint32_t(distanceBase[symbol]) << 16 | std::uint32_t(distanceExtra[symbol]) << 8 |
           (length + distanceExtra[symbol]);
}

} // namespace

bool buildLiteralTable(const std::uint8_t* lengths, unsigned symbols, LiteralTable& table) {
    return fillTable(lengths, symbols, literalRootBits, table, literalEntry);
}

bool buildDistanceTable(const std::uint8_t* lengths, unsigned symbols, DistanceTable& table) {
    return fillTable(lengths, symbols, distanceRootBits, table, distanceEntry);
}

bool buildCodeLengthTable(const std::uint8_t* lengths, CodeLengthTable& table) {
    // This table has no room past its root, so a length over 7 makes the build return false.
    return fillTable(lengths, 19, codeLengthRootBits, table, [](unsigned symbol, unsigned length) {
        return std::uint32_t(symbol) << 16 | length;
    });
}
