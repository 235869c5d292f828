/*
 * Runs an in-place reverse complement over a table of edge cases and checks that applying it twice
 * restores a read. Bytes other than the capitals A, C, G and T are expected to become N.
 */
#include <gtest/gtest.h>

#include <string>

#include "drisk/DriskUtils.hpp"

namespace {

struct ReverseComplementCase {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters and digits,
    // without duplicates.
    const char* name;
    std::string read;
    std::string expected;
};

class ReverseComplementTable : public ::testing::TestWithParam<ReverseComplementCase> {};

TEST_P(ReverseComplementTable, GivesExpectedRead) {
    // The parameter is const and the function changes its argument, so it works on a copy.
    std::string read = GetParam().read;
    drisk::utils::reverseComplement(read);
    EXPECT_EQ(read, GetParam().expected);
}

// For odd lengths the middle base has no partner but is still complemented: AAGTT reversed is
// TTGAA, which gives AACTT.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ReverseComplementTable,
    ::testing::Values(ReverseComplementCase{"Empty", "", ""},
                      ReverseComplementCase{"LoneN", "N", "N"},
                      ReverseComplementCase{"LoneA", "A", "T"},
                      ReverseComplementCase{"AllFiveLetters", "ACGTN", "NACGT"},
                      ReverseComplementCase{"OddLength", "GATTACA", "TGTAATC"},
                      ReverseComplementCase{"EvenLengthPalindrome", "ACGT", "ACGT"},
                      ReverseComplementCase{"EvenLength", "AACGTT", "AACGTT"},
                      ReverseComplementCase{"OddLengthMiddleComplemented", "AAGTT", "AACTT"},
                      ReverseComplementCase{"EvenLengthMiddlePair", "AAGCTC", "GAGCTT"},
                      ReverseComplementCase{"LowerCaseBecomesN", "acgt", "NNNN"},
                      ReverseComplementCase{"HighByteBecomesN", "AC\xC3GT", "ACNGT"},
                      ReverseComplementCase{"HighBytesAtEnds", "\x80G\xFF", "NCN"},
                      ReverseComplementCase{"NulAndControlBytes", std::string("A\0\nT", 4), "ANNT"},
                      ReverseComplementCase{"OtherLetters", "URY-", "NNNN"}),
    [](const ::testing::TestParamInfo<ReverseComplementCase>& info) { return info.param.name; });

// This holds only for the five letters, as N maps to itself while any other byte is lost to N.
TEST(ReverseComplement, TwiceRestoresReadOfFiveLetters) {
    const std::string original = "GATTACANNCGTAAGCT";
    std::string read = original;
    drisk::utils::reverseComplement(read);
    drisk::utils::reverseComplement(read);
    EXPECT_EQ(read, original);
}

} // namespace
