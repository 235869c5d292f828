#include <gtest/gtest.h>

#include <random>

#include "drisk/DriskUtils.hpp"
#include "drisk/SequenceCodes.hpp"
#include "readset/CanonicalRead.hpp"

namespace {

using canonical::canonicalRead;
using drisk::utils::basePartner;

std::string reverseComplementLossless(const std::string& read) {
    std::string result(read.rbegin(), read.rend());
    for (char& c : result) {
        c = static_cast<char>(basePartner[static_cast<unsigned char>(c)]);
    }
    return result;
}

TEST(CanonicalRead, Examples) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"A", "A"},
        {"T", "A"},
        {"AACG", "AACG"},
        {"CGTT", "AACG"},
        {"TTTT", "AAAA"},
        {"ACGT", "ACGT"},
        {"GATTACA", "GATTACA"},
        {"TGTAATC", "GATTACA"},
        {"AAGTT", "AACTT"},
        {"acgt", "acgt"},
        {"tttt", "aaaa"},
        {"NNNN", "NNNN"},
        {"TN", "NA"},
        {"YYYY", "RRRR"},
        {"MK", "MK"},
        {"VVH", "DBB"},
        {"U", "U"},
        {std::string("\xc3\x00T", 3), std::string("A\x00\xc3", 3)},
    };
    for (const auto& [read, expected] : cases) {
        EXPECT_EQ(canonicalRead(read), expected) << read;
    }
}

TEST(CanonicalRead, ComplementPairsAndFixedBytes) {
    const std::string pairs = "ATCGRYKMBVDHatcgrykmbvdh";
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        EXPECT_EQ(basePartner[static_cast<unsigned char>(pairs[i])], pairs[i + 1]);
        EXPECT_EQ(basePartner[static_cast<unsigned char>(pairs[i + 1])], pairs[i]);
    }
    for (int byte = 0; byte < 256; ++byte) {
        const bool paired = byte != 0 && pairs.find(static_cast<char>(byte)) != std::string::npos;
        if (!paired) {
            EXPECT_EQ(basePartner[byte], byte) << byte;
        }
        EXPECT_EQ(basePartner[basePartner[byte]], byte) << byte;
    }
}

TEST(CanonicalRead, PropertiesOverRandomReads) {
    std::mt19937 random(7);
    const std::string letters = "ACGTACGTACGTNacgtRYKMn-\x01\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string read(random() % 12, ' ');
        for (char& c : read) {
            c = letters[random() % letters.size()];
        }
        const std::string flipped = reverseComplementLossless(read);
        const std::string canonicalForm = canonicalRead(read);
        EXPECT_EQ(canonicalForm, std::min(read, flipped));
        EXPECT_EQ(canonicalRead(flipped), canonicalForm);
    }
}

TEST(CanonicalRead, MatchesTheLibraryReverseComplementOnPlainBases) {
    std::mt19937 random(11);
    for (int round = 0; round < 5000; ++round) {
        std::string read(random() % 20, ' ');
        for (char& c : read) {
            c = "ACGTN"[random() % 5];
        }
        std::string flipped = read;
        drisk::utils::reverseComplement(flipped);
        EXPECT_EQ(canonicalRead(read), std::min(read, flipped));
    }
}

} // namespace
