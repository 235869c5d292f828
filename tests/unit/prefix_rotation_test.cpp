/*
 * Checks three string functions on reads: lcp, which measures a common prefix under a cap,
 * permute, which cuts out a piece and rotates the rest, and unpermute, which undoes that. Tables
 * fix the edge cases by hand, and random loops compare lcp with a plain byte-by-byte model and
 * permute with its inverse. Offsets beyond the read must throw and leave the arguments as they
 * were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "drisk/DriskUtils.hpp"

namespace {

// Adding 2 to this wraps around to 1, which looks like a valid position in a four-letter read. A
// bounds check on the plain sum of offset and length would therefore miss it.
constexpr std::uint64_t maxOffset = std::numeric_limits<std::uint64_t>::max();

// The expected value is the smallest of the cap k, both lengths and the position of the first
// mismatch. "ACGT" and "ACGA" differ at position 3, so a cap of 10 gives 3 and a cap of 2 gives 2.
struct LcpCase {
    const char* name;
    std::string a;
    std::string b;
    std::uint32_t k;
    std::uint32_t expected;
};

class LcpTable : public ::testing::TestWithParam<LcpCase> {};

TEST_P(LcpTable, GivesCappedCommonPrefix) {
    std::string a = GetParam().a;
    std::string b = GetParam().b;
    EXPECT_EQ(drisk::utils::lcp(a, b, GetParam().k), GetParam().expected);
}

// In the high-byte row the letter after the escape has to be one that is not a hexadecimal digit.
// G and T end the escape, whereas A or C would be read as part of it.
INSTANTIATE_TEST_SUITE_P(EdgeCases, LcpTable,
                         ::testing::Values(LcpCase{"StopsAtMismatch", "ACGT", "ACGA", 10, 3},
                                           LcpCase{"CappedByBound", "ACGT", "ACGA", 2, 2},
                                           LcpCase{"ZeroBound", "ACGT", "ACGT", 0, 0},
                                           LcpCase{"FirstShorter", "AC", "ACGT", 10, 2},
                                           LcpCase{"SecondShorter", "ACGT", "AC", 10, 2},
                                           LcpCase{"EmptyRead", "", "A", 10, 0},
                                           LcpCase{"NoCaseFolding", "acgt", "ACGT", 10, 0},
                                           LcpCase{"EqualReadsLargestBound", "ACGTN", "ACGTN",
                                                   std::numeric_limits<std::uint32_t>::max(), 5},
                                           LcpCase{"HighBytesCompared", "A\xC3G", "A\xC3T", 10, 2}),
                         [](const ::testing::TestParamInfo<LcpCase>& info) {
                             // Becomes part of the test's name, so each row needs a unique name of
                             // letters and digits only.
                             return info.param.name;
                         });

// Reads that first differ at every position around the eight-byte steps of the comparison, or
// not at all, under caps below, at and beyond that position; the uncapped form of two views
// gives the whole common prefix.
TEST(LcpProperty, MatchesByteByByteModelAcrossWordSteps) {
    // The slow reference: it advances while both strings have a byte, the cap is not reached and
    // the bytes agree. The lengths are tested before the bytes are read.
    auto model = [](const std::string& a, const std::string& b, std::uint32_t k) {
        std::uint32_t i = 0;
        while (i < a.size() && i < b.size() && i < k && a[i] == b[i]) {
            ++i;
        }
        return i;
    };
    // The fixed seed repeats the same inputs on each run, so the round number in a failure is
    // enough to find its case again.
    std::mt19937 random(20);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 39, which covers up to four full eight-byte steps and each
        // possible remainder.
        std::string a(random() % 40, ' ');
        for (char& c : a) {
            c = static_cast<char>(random() % 256);
        }
        // Starts as a prefix of a, possibly empty or whole, so that long matches are common. The
        // added 1 also keeps the modulus from being zero when a is empty.
        std::string b = a.substr(0, random() % (a.size() + 1));
        if (!b.empty() && random() % 2 == 0) {
            // The mask lies between 1 and 255 and is never zero, so the chosen byte is certain to
            // change.
            b[random() % b.size()] ^= static_cast<char>(1 + random() % 255);
        }
        if (random() % 2 == 0) {
            b += static_cast<char>(random() % 256);
        }
        // A third of the rounds have in effect no cap. The others draw 0 to 41, which reaches past
        // the longest possible match of 39.
        const std::uint32_t k = random() % 3 == 0 ? std::numeric_limits<std::uint32_t>::max()
                                                  : static_cast<std::uint32_t>(random() % 42);
        const std::uint32_t expected = model(a, b, k);
        EXPECT_EQ(drisk::utils::lcp(a, b, k), expected) << round;
        const std::size_t whole = drisk::utils::lcp(std::string_view(a), std::string_view(b));
        EXPECT_EQ(whole, model(a, b, std::numeric_limits<std::uint32_t>::max())) << round;
        // Stops at the first bad round instead of reporting thousands of similar ones.
        if (HasFailure()) {
            return;
        }
    }
}

// The piece left out starts at p and is q bytes long.
struct PermuteCase {
    const char* name;
    std::string read;
    std::uint64_t p;
    std::uint64_t q;
    std::string expected;
};

class PermuteTable : public ::testing::TestWithParam<PermuteCase> {};

TEST_P(PermuteTable, LeavesOutPieceAndRotates) {
    std::string read = GetParam().read;
    EXPECT_EQ(drisk::utils::permute(read, GetParam().p, GetParam().q), GetParam().expected);
    EXPECT_EQ(read, GetParam().read);
}

// In the first row the piece "GTT" goes, then what followed it, "GCA", comes before what preceded
// it, "AC", giving "GCAAC". With the offset at the end nothing follows, so the read keeps its
// order.
INSTANTIATE_TEST_SUITE_P(EdgeCases, PermuteTable,
                         ::testing::Values(PermuteCase{"PieceInMiddle", "ACGTTGCA", 2, 3, "GCAAC"},
                                           PermuteCase{"RotateLeftByOne", "ACGT", 1, 0, "CGTA"},
                                           PermuteCase{"OffsetAtEnd", "ACGT", 4, 0, "ACGT"},
                                           PermuteCase{"PieceReachesEnd", "ACGT", 2, 2, "AC"},
                                           PermuteCase{"WholeReadLeftOut", "ACGT", 0, 4, ""},
                                           PermuteCase{"EmptyRead", "", 0, 0, ""}),
                         [](const ::testing::TestParamInfo<PermuteCase>& info) {
                             return info.param.name;
                         });

// Here p counts the letters that stood before the piece, which are now the last p letters of the
// rotated read.
struct UnpermuteCase {
    const char* name;
    std::string read;
    std::string piece;
    std::uint64_t p;
    std::string expected;
};

class UnpermuteTable : public ::testing::TestWithParam<UnpermuteCase> {};

TEST_P(UnpermuteTable, PutsPieceBack) {
    std::string read = GetParam().read;
    std::string piece = GetParam().piece;
    EXPECT_EQ(drisk::utils::unpermute(read, piece, GetParam().p), GetParam().expected);
    EXPECT_EQ(read, GetParam().read);
    EXPECT_EQ(piece, GetParam().piece);
}

// The first row reverses the first row of the permute table: the last two letters "AC", then the
// piece "GTT", then the remaining "GCA" make "ACGTTGCA".
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, UnpermuteTable,
    ::testing::Values(UnpermuteCase{"PieceInMiddle", "GCAAC", "GTT", 2, "ACGTTGCA"},
                      UnpermuteCase{"RotateRightByOne", "CGTA", "", 1, "ACGT"},
                      UnpermuteCase{"ZeroOffset", "ACGT", "NN", 0, "NNACGT"},
                      UnpermuteCase{"OffsetAtEnd", "ACGT", "NN", 4, "ACGTNN"},
                      UnpermuteCase{"EmptyRead", "", "ACG", 0, "ACG"}),
    [](const ::testing::TestParamInfo<UnpermuteCase>& info) { return info.param.name; });

// Compares the whole message, so permute and unpermute must both report exactly this text. An
// exception of another type is not caught here and fails the test through the framework.
template <typename Call> void expectSubstrOutOfRange(Call call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "basic_string::substr");
    }
}

// Has no expected result because each row must throw.
struct OutOfRangeCase {
    const char* name;
    std::uint64_t p;
    std::uint64_t q;
};

class PermuteOutOfRange : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(PermuteOutOfRange, ThrowsAndLeavesReadUnchanged) {
    std::string read = "ACGT";
    expectSubstrOutOfRange([&] { drisk::utils::permute(read, GetParam().p, GetParam().q); });
    EXPECT_EQ(read, "ACGT");
}

// The sums that wrap around 64 bits land inside the read; they must still be rejected.
INSTANTIATE_TEST_SUITE_P(Offsets, PermuteOutOfRange,
                         ::testing::Values(OutOfRangeCase{"PieceOverEnd", 3, 2},
                                           OutOfRangeCase{"OffsetOverEnd", 5, 0},
                                           OutOfRangeCase{"LengthOverEnd", 0, 5},
                                           OutOfRangeCase{"SumWrapsToOne", maxOffset, 2},
                                           OutOfRangeCase{"SumWrapsToOneLengthHuge", 2, maxOffset},
                                           OutOfRangeCase{"SumWrapsToZero", maxOffset, 1},
                                           OutOfRangeCase{"BothHuge", maxOffset, maxOffset}),
                         [](const ::testing::TestParamInfo<OutOfRangeCase>& info) {
                             return info.param.name;
                         });

// Offset 5 is the first one refused for four letters; 4 is still valid and puts the piece at the
// end.
TEST(Unpermute, OffsetBeyondReadThrows) {
    for (const std::uint64_t p : {std::uint64_t{5}, maxOffset}) {
        std::string read = "ACGT";
        std::string piece = "NN";
        expectSubstrOutOfRange([&] { drisk::utils::unpermute(read, piece, p); });
        EXPECT_EQ(read, "ACGT");
        EXPECT_EQ(piece, "NN");
    }
}

TEST(PermuteProperty, UnpermuteRestoresRandomReads) {
    std::mt19937_64 generator(1729);
    std::uniform_int_distribution<std::size_t> lengthOf(0, 30);
    // Draws int because the standard distribution does not support character types; the full range
    // puts zero and high bytes into the reads.
    std::uniform_int_distribution<int> byteOf(0, 255);
    for (int i = 0; i < 1000; ++i) {
        std::string read(lengthOf(generator), '\0');
        for (auto& letter : read) {
            letter = static_cast<char>(byteOf(generator));
        }
        const std::uint64_t p =
            std::uniform_int_distribution<std::uint64_t>(0, read.size())(generator);
        // Limiting q to what remains after p keeps each call in range. Every fourth round uses 0,
        // a rotation with nothing left out.
        const std::uint64_t q =
            i % 4 == 0
                ? 0
                : std::uniform_int_distribution<std::uint64_t>(0, read.size() - p)(generator);
        std::string permuted = drisk::utils::permute(read, p, q);
        std::string piece = read.substr(p, q);
        // A wrong length ends the test here, since p is only known to be a valid offset for
        // unpermute when exactly q bytes were removed.
        ASSERT_EQ(permuted.size(), read.size() - q);
        EXPECT_EQ(drisk::utils::unpermute(permuted, piece, p), read) << "p " << p << ", q " << q;
    }
}

} // namespace
