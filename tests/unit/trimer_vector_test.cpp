/*
 * Checks the 4096-entry count vectors of six-letter windows, both forward and reverse complement.
 * A table of hand-worked reads pins single indices, listed sparsely and expanded by dense().
 * Random reads are then compared with a plain recount of the windows, and the reverse-complement
 * counts with a forward count of the complemented read. Counts are small whole numbers, so
 * comparing doubles for equality is exact.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "drisk/DriskUtils.hpp"

namespace {

using namespace std::string_literals;
using SparseCounts = std::map<std::size_t, double>;

// Indices absent from the map stay 0, so an empty map expects an all-zero vector. Keys must be
// below 4096 because the write is unchecked.
std::vector<double> dense(const SparseCounts& counts) {
    std::vector<double> vector(4096, 0.0);
    for (const auto& [index, count] : counts) {
        vector[index] = count;
    }
    return vector;
}

struct TrimerCase {
    const char* name;
    std::string read;
    SparseCounts forward;
    SparseCounts reverseComplement;
};

class TrimerVectorTable : public ::testing::TestWithParam<TrimerCase> {};

TEST_P(TrimerVectorTable, ForwardCounts) {
    std::string read = GetParam().read;
    EXPECT_EQ(drisk::utils::trimerVector(read, false), dense(GetParam().forward));
}

TEST_P(TrimerVectorTable, ReverseComplementCounts) {
    std::string read = GetParam().read;
    EXPECT_EQ(drisk::utils::trimerVectorRC(read), dense(GetParam().reverseComplement));
}

// An index is a base-4 number with the first letter most significant: CAAAAA gives 1 * 4^5 = 1024,
// and its complement TTTTTG gives 4094. Other characters count as 0 on both strands, so AAANAA
// read backwards has digits 3 3 0 3 3 3, which is 3903. The s suffix keeps the bytes after the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TrimerVectorTable,
    ::testing::Values(
        TrimerCase{"Empty", "", {}, {}}, TrimerCase{"FiveLetters", "AAAAA", {}, {}},
        TrimerCase{"SixA", "AAAAAA", {{0, 1.0}}, {{4095, 1.0}}},
        TrimerCase{"TwoWindows", "AAAAAAC", {{0, 1.0}, {1, 1.0}}, {{4095, 1.0}, {3071, 1.0}}},
        TrimerCase{"FirstLetterMostSignificant", "CAAAAA", {{1024, 1.0}}, {{4094, 1.0}}},
        TrimerCase{"RepeatedWindow", "TTTTTTT", {{4095, 2.0}}, {{0, 2.0}}},
        TrimerCase{"OwnReverseComplement",
                   "ACGTACGT",
                   {{433, 1.0}, {1734, 1.0}, {2843, 1.0}},
                   {{433, 1.0}, {1734, 1.0}, {2843, 1.0}}},
        TrimerCase{"NCountsAsA", "AAANAAA", {{0, 2.0}}, {{3903, 1.0}, {4047, 1.0}}},
        TrimerCase{"LowerCaseAndTrailingN", "acgtNN", {{432, 1.0}}, {{27, 1.0}}},
        TrimerCase{"HighAndNulBytesAreNotNucleotides", "A\xC3G\0CT"s, {{135, 1.0}}, {{531, 1.0}}}),
    [](const ::testing::TestParamInfo<TrimerCase>& info) { return info.param.name; });

// Returns -1 rather than 0 for other characters, since A complements to 3 while they must stay 0.
int digitOf(char letter) {
    switch (letter) {
    case 'A':
    case 'a':
        return 0;
    case 'C':
    case 'c':
        return 1;
    case 'G':
    case 'g':
        return 2;
    case 'T':
    case 't':
        return 3;
    default:
        return -1;
    }
}

// Counts every six-letter window from scratch, without a rolling window.
std::vector<double> countWindowsDirectly(const std::string& read, bool reverseComplement) {
    std::vector<double> counts(4096, 0.0);
    // Adding 6 on the left keeps the unsigned arithmetic from wrapping for reads shorter than a
    // window.
    for (std::size_t start = 0; start + 6 <= read.size(); ++start) {
        std::size_t index = 0;
        for (std::size_t k = 0; k < 6; ++k) {
            if (reverseComplement) {
                // Walks the window from its last letter; 3 - digit swaps A with T and C with G.
                const int digit = digitOf(read[start + 5 - k]);
                index = 4 * index + (digit < 0 ? 0 : 3 - digit);
            } else {
                const int digit = digitOf(read[start + k]);
                index = 4 * index + (digit < 0 ? 0 : digit);
            }
        }
        counts[index] += 1.0;
    }
    return counts;
}

// Lengths run from 0 to 40, so reads too short for a window can occur. The alphabet must not be
// empty, or size() - 1 wraps.
std::vector<std::string> randomReads(const std::string& alphabet) {
    std::mt19937 generator(4096);
    std::uniform_int_distribution<std::size_t> lengthOf(0, 40);
    std::uniform_int_distribution<std::size_t> letterOf(0, alphabet.size() - 1);
    std::vector<std::string> reads;
    for (int i = 0; i < 300; ++i) {
        std::string read(lengthOf(generator), 'A');
        for (auto& letter : read) {
            letter = alphabet[letterOf(generator)];
        }
        reads.push_back(read);
    }
    return reads;
}

TEST(TrimerVectorProperty, RandomReadsMatchDirectWindowCount) {
    for (std::string read : randomReads("ACGTacgtNn-x\n\0\xC3\xFF"s)) {
        const std::string original = read;
        const std::vector<double> forward = drisk::utils::trimerVector(read, false);
        const std::vector<double> reverseComplement = drisk::utils::trimerVectorRC(read);
        EXPECT_EQ(forward, countWindowsDirectly(read, false)) << "forward, read " << read;
        EXPECT_EQ(reverseComplement, countWindowsDirectly(read, true)) << "RC, read " << read;
        EXPECT_EQ(drisk::utils::trimerVector(read, true), reverseComplement) << "read " << read;
        EXPECT_EQ(read, original);
    }
}

TEST(TrimerVectorProperty, ReverseComplementCountIsForwardCountOfReverseComplement) {
    for (std::string read : randomReads("ACGTN")) {
        std::string complemented = read;
        // Rewrites the copy in place and leaves read for the other call. With N in the alphabet,
        // equality needs N to still count as 0 after complementing.
        drisk::utils::reverseComplement(complemented);
        EXPECT_EQ(drisk::utils::trimerVectorRC(read),
                  drisk::utils::trimerVector(complemented, false))
            << "read " << read;
    }
}

} // namespace
