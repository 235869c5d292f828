/*
 * Pins down how a LibraryFormat behaves: which combinations of its three fields check() accepts,
 * what text it streams, and which code strings parse into it. Small helpers turn a format into
 * integers, build one from raw integers, or print it to a string, and the tests share these along
 * with the lists of enumerators. The code table ties the parts together, since each code must
 * parse to its listed format and the codes together must match exactly the combinations that
 * check() accepts. The parser rewrites its argument in upper case, so the tests hand it a fresh
 * string for each call.
 */
#include "drisk/DriskUtils.hpp"
#include "drisk/LibraryFormat.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// With one unsigned byte under each enumeration, a field can hold every number from 0 to 255,
// which the tests with raw integers depend on.
static_assert(sizeof(LibraryFormat) == 3, "one byte per field");
static_assert(std::is_same<std::underlying_type_t<ReadType>, std::uint8_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<ReadOrientation>, std::uint8_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<ReadStrandedness>, std::uint8_t>::value, "");
// The raw-integer cases are written against these values: 2, 4 and 5 are the first numbers past
// them. A new enumerator at the end would turn those cases into listed values, so they would have
// to move too.
static_assert(static_cast<int>(ReadType::PAIRED_END) == 1, "");
static_assert(static_cast<int>(ReadOrientation::NONE) == 3, "");
static_assert(static_cast<int>(ReadStrandedness::UNSTRANDED) == 4, "");

using Fields = std::tuple<int, int, int>;

// Gives the three fields one comparable value, so two formats can be matched without an equality
// operator on LibraryFormat. Plain int also makes a failed comparison print numbers rather than
// characters.
Fields fields(const LibraryFormat& format) {
    return {static_cast<int>(format.type), static_cast<int>(format.orientation),
            static_cast<int>(format.strandedness)};
}

// Builds formats that the enumerator names cannot express. Arguments must stay within 0 to 255,
// because the cast keeps only one byte and 256 would arrive as 0.
LibraryFormat fromInts(int type, int orientation, int strandedness) {
    return {static_cast<ReadType>(type), static_cast<ReadOrientation>(orientation),
            static_cast<ReadStrandedness>(strandedness)};
}

std::string printed(const LibraryFormat& format) {
    std::ostringstream out;
    out << format;
    return out.str();
}

// The positions in these three arrays are the indices of the table in
// CheckAnswersEveryListedCombination, so their order must follow its rows and columns.
constexpr std::array<ReadType, 2> allTypes{ReadType::SINGLE_END, ReadType::PAIRED_END};
constexpr std::array<ReadOrientation, 4> allOrientations{
    ReadOrientation::MATCHING, ReadOrientation::OUTWARD, ReadOrientation::INWARD,
    ReadOrientation::NONE};
constexpr std::array<ReadStrandedness, 5> allStrandedness{
    ReadStrandedness::SENSE_ANTISENSE, ReadStrandedness::ANTISENSE_SENSE, ReadStrandedness::SENSE,
    ReadStrandedness::ANTISENSE, ReadStrandedness::UNSTRANDED};

// Construction neither rejects nor adjusts the fields; the contradiction shows only once check()
// is asked.
TEST(LibraryFormat, ConstructorKeepsAnInconsistentCombination) {
    const LibraryFormat format(ReadType::SINGLE_END, ReadOrientation::INWARD,
                               ReadStrandedness::SENSE_ANTISENSE);
    EXPECT_EQ(format.type, ReadType::SINGLE_END);
    EXPECT_EQ(format.orientation, ReadOrientation::INWARD);
    EXPECT_EQ(format.strandedness, ReadStrandedness::SENSE_ANTISENSE);
    EXPECT_FALSE(format.check());
}

TEST(LibraryFormat, CheckAnswersEveryListedCombination) {
    // Rows: type, then orientation in enumerator order. Columns: strandedness in enumerator
    // order (SENSE_ANTISENSE, ANTISENSE_SENSE, SENSE, ANTISENSE, UNSTRANDED).
    const bool consistent[2][4][5] = {
        {
            {false, false, false, false, false}, // single end, matching
            {false, false, false, false, false}, // single end, outward
            {false, false, false, false, false}, // single end, inward
            {false, false, true, true, true},    // single end, none
        },
        {
            {false, false, true, true, true},    // paired end, matching
            {true, true, false, false, true},    // paired end, outward
            {true, true, false, false, true},    // paired end, inward
            {false, false, false, false, false}, // paired end, none
        },
    };
    // The same three indices pick the enumerators and the expected answer. For example t 1, o 2, s
    // 4 is paired end, inward, unstranded, where the table holds true; the code IU names that
    // combination.
    for (int t = 0; t < 2; ++t) {
        for (int o = 0; o < 4; ++o) {
            for (int s = 0; s < 5; ++s) {
                const LibraryFormat format(allTypes[t], allOrientations[o], allStrandedness[s]);
                EXPECT_EQ(format.check(), consistent[t][o][s])
                    << "type " << t << ", orientation " << o << ", strandedness " << s;
            }
        }
    }
}

// For unlisted values a true answer means only that no rule refused the combination. The two types
// differ here: single end with NONE refuses just the two pair values, so strandedness 5 passes,
// while paired end with a listed orientation accepts only particular values, so 5 fails.
TEST(LibraryFormat, CheckOnValuesOutsideTheEnumerations) {
    struct Case {
        int type, orientation, strandedness;
        bool consistent;
    };
    const Case cases[] = {
        {2, 0, 0, true},    // unknown type: nothing else is looked at
        {255, 3, 1, true},  //
        {1, 4, 0, true},    // paired end, unknown orientation
        {1, 200, 2, true},  //
        {0, 3, 5, true},    // single end, none: only the pair strandedness values are refused
        {0, 3, 255, true},  //
        {0, 4, 4, false},   // single end needs orientation NONE
        {1, 0, 5, false},   // paired end, listed orientation, unknown strandedness
        {1, 1, 5, false},   //
        {1, 2, 255, false}, //
        {1, 3, 5, false},   // paired end, none: refused whatever the strandedness
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromInts(c.type, c.orientation, c.strandedness).check(), c.consistent)
            << "type " << c.type << ", orientation " << c.orientation << ", strandedness "
            << c.strandedness;
    }
}

// Between them the rows use every enumerator of each field at least once. The single end, matching
// row is a combination that check() refuses, which shows that printing does not depend on
// consistency.
TEST(LibraryFormat, PrintsEveryValueText) {
    struct Case {
        LibraryFormat format;
        const char* text;
    };
    const Case cases[] = {
        {{ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::UNSTRANDED},
         "Library format { type:paired end, relative orientation:inward, strandedness:unstranded "
         "}"},
        {{ReadType::SINGLE_END, ReadOrientation::MATCHING, ReadStrandedness::SENSE_ANTISENSE},
         "Library format { type:single end, relative orientation:matching, "
         "strandedness:(sense, antisense) }"},
        {{ReadType::PAIRED_END, ReadOrientation::OUTWARD, ReadStrandedness::ANTISENSE_SENSE},
         "Library format { type:paired end, relative orientation:outward, "
         "strandedness:(antisense, sense) }"},
        {{ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::SENSE},
         "Library format { type:single end, relative orientation:none, strandedness:sense }"},
        {{ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::ANTISENSE},
         "Library format { type:single end, relative orientation:none, strandedness:antisense }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printed(c.format), c.text);
    }
}

// An unlisted value leaves its own text empty while the labels, commas and braces stay, so the
// other fields still read normally. With type 2 the output begins "type:," and goes on with the
// orientation.
TEST(LibraryFormat, PrintsNothingForValuesOutsideTheEnumerations) {
    EXPECT_EQ(printed(fromInts(2, 2, 4)),
              "Library format { type:, relative orientation:inward, strandedness:unstranded }");
    EXPECT_EQ(printed(fromInts(1, 4, 0)),
              "Library format { type:paired end, relative orientation:, "
              "strandedness:(sense, antisense) }");
    EXPECT_EQ(printed(fromInts(0, 3, 5)),
              "Library format { type:single end, relative orientation:none, strandedness: }");
    EXPECT_EQ(printed(fromInts(255, 255, 255)),
              "Library format { type:, relative orientation:, strandedness: }");
}

// The operator adds no line break or separator of its own, so two outputs join directly. Comparing
// addresses proves that the chain hands back the same stream.
TEST(LibraryFormat, PrintsTwoFormatsOnOneLineAndReturnsTheStream) {
    const LibraryFormat first(ReadType::SINGLE_END, ReadOrientation::NONE,
                              ReadStrandedness::UNSTRANDED);
    const LibraryFormat second(ReadType::PAIRED_END, ReadOrientation::MATCHING,
                               ReadStrandedness::SENSE);
    std::ostringstream out;
    std::ostream& returned = out << first << second;
    EXPECT_EQ(&returned, &out);
    EXPECT_EQ(
        out.str(),
        "Library format { type:single end, relative orientation:none, strandedness:unstranded }"
        "Library format { type:paired end, relative orientation:matching, strandedness:sense }");
}

// ---- Library format codes ----

struct CodeCase {
    // Must be written in upper case: caseVariants derives the lower case letters from it, and the
    // tests compare the parser's rewritten argument with it.
    const char* code;
    LibraryFormat format;
};

const CodeCase codeTable[] = {
    {"IU", {ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::UNSTRANDED}},
    {"ISF", {ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::SENSE_ANTISENSE}},
    {"ISR", {ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::ANTISENSE_SENSE}},
    {"OU", {ReadType::PAIRED_END, ReadOrientation::OUTWARD, ReadStrandedness::UNSTRANDED}},
    {"OSF", {ReadType::PAIRED_END, ReadOrientation::OUTWARD, ReadStrandedness::SENSE_ANTISENSE}},
    {"OSR", {ReadType::PAIRED_END, ReadOrientation::OUTWARD, ReadStrandedness::ANTISENSE_SENSE}},
    {"MU", {ReadType::PAIRED_END, ReadOrientation::MATCHING, ReadStrandedness::UNSTRANDED}},
    {"MSF", {ReadType::PAIRED_END, ReadOrientation::MATCHING, ReadStrandedness::SENSE}},
    {"MSR", {ReadType::PAIRED_END, ReadOrientation::MATCHING, ReadStrandedness::ANTISENSE}},
    {"U", {ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::UNSTRANDED}},
    {"SF", {ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::SENSE}},
    {"SR", {ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::ANTISENSE}},
};

// The code as given, all lower case, and the two alternating mixes of case.
std::vector<std::string> caseVariants(const std::string& code) {
    // Slot 0 stays as given, slot 1 becomes all lower case, slot 2 is lowered at even positions
    // and slot 3 at odd ones. "ISF" gives "ISF", "isf", "iSf" and "IsF"; a single letter gives
    // repeats, which do no harm.
    std::vector<std::string> variants(4, code);
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Holds only for the letters A to Z; a digit or a lower case letter in a code would turn
        // into some other character.
        const char lower = static_cast<char>(code[i] - 'A' + 'a');
        variants[1][i] = lower;
        variants[i % 2 == 0 ? 2 : 3][i] = lower;
    }
    return variants;
}

TEST(LibraryFormatCode, EveryCodeInAnyCaseGivesItsFormatAndReadsUpperCaseAfterwards) {
    for (const CodeCase& c : codeTable) {
        // Taken by value because the parser changes the string. The trace is set before that call,
        // so a failure shows the spelling that went in.
        for (std::string code : caseVariants(c.code)) {
            SCOPED_TRACE(code);
            const LibraryFormat format = drisk::utils::parseLibraryFormatStringNew(code);
            EXPECT_EQ(fields(format), fields(c.format));
            EXPECT_TRUE(format.check());
            EXPECT_EQ(code, c.code);
        }
    }
}

// Walks all 40 combinations and counts the codes that parse to each. A count of 1 for the
// consistent ones rules out both a missing code and two codes for one format, and 0 elsewhere
// rules out a code for a refused combination.
TEST(LibraryFormatCode, TheCodesNameExactlyTheConsistentCombinations) {
    for (ReadType type : allTypes) {
        for (ReadOrientation orientation : allOrientations) {
            for (ReadStrandedness strandedness : allStrandedness) {
                const LibraryFormat format(type, orientation, strandedness);
                int codes = 0;
                for (const CodeCase& c : codeTable) {
                    std::string code = c.code;
                    // The comparison adds 1 when it holds and 0 otherwise.
                    codes +=
                        fields(drisk::utils::parseLibraryFormatStringNew(code)) == fields(format);
                }
                EXPECT_EQ(codes, format.check() ? 1 : 0) << printed(format);
            }
        }
    }
}

// Failure has two visible effects: the exception message carries the upper-cased code, and the
// caller's string stays upper-cased although the call threw. For "isfx" both show "ISFX".
TEST(LibraryFormatCode, UnknownCodesThrowWithTheUpperCasedCode) {
    struct Case {
        std::string argument;
        std::string afterwards;
    };
    const Case cases[] = {
        {"", ""},       {"isfx", "ISFX"}, // a table code with one more letter
        {"IUU", "IUU"}, {"i", "I"},       // a leading letter alone
        {"S", "S"},     {" iu", " IU"},   // blanks are not trimmed
        {"SR ", "SR "}, {"xy", "XY"},
        {"I-u", "I-U"}, {"\xe9u", "\xe9U"}, // bytes outside ASCII are left as they are
    };
    for (const Case& c : cases) {
        std::string code = c.argument;
        SCOPED_TRACE(c.afterwards);
        try {
            drisk::utils::parseLibraryFormatStringNew(code);
            // Records the failure without leaving the test, so the check of the argument below and
            // the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "unknown library format string : " + c.afterwards);
        }
        EXPECT_EQ(code, c.afterwards);
    }
}

} // namespace
