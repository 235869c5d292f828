/*
 * Checks packing of reads into two bits per base and unpacking them again. Hand-worked tables fix
 * the byte layout and the edge cases. Random reads are then packed and compared with a bit-by-bit
 * reference, and decoded and compared with the letters expected to survive. The packed bytes carry
 * no base count, so decoding always needs one from the caller, and the unused high bits of a last
 * byte must not affect it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "drisk/DriskUtils.hpp"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

struct EncodeCase {
    const char* name;
    std::string read;
    Bytes expected;
};

class TwoBitEncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(TwoBitEncodeTable, PacksExpectedBytes) {
    EXPECT_EQ(drisk::utils::twoBitEncode(GetParam().read), GetParam().expected);
}

// The first base sits in the lowest two bits, with A = 0, C = 2, G = 1 and T = 3. ACGT is
// therefore 0 + (2 << 2) + (1 << 4) + (3 << 6) = 0xD8. Dropped characters take no bits, so ACxGT
// packs to the same byte. The split literal stops the A from being read as another hex digit of
// \xC3.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TwoBitEncodeTable,
    ::testing::Values(EncodeCase{"Empty", "", {}}, EncodeCase{"ACGT", "ACGT", {0xD8}},
                      EncodeCase{"GATTACA", "GATTACA", {0xF1, 0x08}},
                      EncodeCase{"NPacksAsA", "ACGTN", {0xD8, 0x00}},
                      EncodeCase{"FourT", "TTTT", {0xFF}},
                      EncodeCase{"FiveT", "TTTTT", {0xFF, 0x03}}, EncodeCase{"LoneC", "C", {0x02}},
                      EncodeCase{"LoneG", "G", {0x01}}, EncodeCase{"LowerCaseDropped", "acgt", {}},
                      EncodeCase{"OtherByteDropped", "ACxGT", {0xD8}},
                      EncodeCase{"HighAndControlBytesDropped",
                                 "\xC3"
                                 "A\nC\0G\x80T"s,
                                 {0xD8}}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

struct DecodeCase {
    const char* name;
    Bytes packed;
    // Number of bases to unpack, not bytes: {0xD8} yields AC for 2 and ACGT for 4.
    std::uint64_t n;
    std::string expected;
};

class TwoBitDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TwoBitDecodeTable, UnpacksExpectedRead) {
    EXPECT_EQ(drisk::utils::twoBitDecode(GetParam().packed.data(), GetParam().n),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TwoBitDecodeTable,
    ::testing::Values(DecodeCase{"ACGT", {0xD8}, 4, "ACGT"},
                      DecodeCase{"GATTACA", {0xF1, 0x08}, 7, "GATTACA"},
                      DecodeCase{"NComesBackAsA", {0xD8, 0x00}, 5, "ACGTA"},
                      DecodeCase{"FillBitsIgnoredAllSet", {0xFF}, 1, "T"},
                      DecodeCase{"FillBitsIgnoredClear", {0x03}, 1, "T"},
                      DecodeCase{"LoneG", {0xFD}, 1, "G"},
                      DecodeCase{"PartOfByte", {0xD8}, 2, "AC"},
                      DecodeCase{"ZeroFillBitsReadAsA", {0xFF, 0x03}, 8, "TTTTTAAA"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// An empty vector's data() may be null, so a read that packs to nothing reaches the decoder this
// way in the round-trip test.
TEST(TwoBitDecode, ZeroBasesNeverReadsSource) {
    EXPECT_EQ(drisk::utils::twoBitDecode(nullptr, 0), "");
}

// Packs from the bit-stream definition itself (bit k in byte k / 8 at position k % 8, base j
// in bits 2j and 2j + 1), independently of the byte arithmetic of the encoder.
Bytes packByStreamBits(const std::string& read) {
    Bytes packed;
    std::uint64_t bit = 0;
    // Opens a zeroed byte only when a bit needs it, so an empty result has no bytes and unused
    // high bits stay 0.
    auto append = [&](bool value) {
        if (bit % 8 == 0) {
            packed.push_back(0);
        }
        if (value) {
            packed[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        }
        ++bit;
    };
    for (const char letter : read) {
        switch (letter) {
        case 'A':
        case 'N':
            append(false), append(false);
            break;
        case 'C':
            // The low bit goes first, so false then true gives the value 2.
            append(false), append(true);
            break;
        case 'G':
            append(true), append(false);
            break;
        case 'T':
            append(true), append(true);
            break;
        default:
            break;
        }
    }
    return packed;
}

// Gives the letters that should come back from a round trip; its length is also the number of
// packed bases.
std::string expectedRoundTrip(const std::string& read) {
    std::string kept;
    for (const char letter : read) {
        if (letter == 'N') {
            kept += 'A';
        } else if (letter == 'A' || letter == 'C' || letter == 'G' || letter == 'T') {
            kept += letter;
        }
    }
    return kept;
}

// The fixed seed gives both callers the same reads within a run. Of the 25 alphabet entries, 12
// are upper-case ACGT and one is N, so about half the characters are kept and the dropped ones
// fall between them.
std::vector<std::string> randomReads() {
    const std::string alphabet = "ACGTACGTACGTNnacgtx-\n\0\xC3\x80\xFF"s;
    std::mt19937 generator(20240611);
    std::uniform_int_distribution<std::size_t> lengthOf(0, 70);
    std::uniform_int_distribution<std::size_t> letterOf(0, alphabet.size() - 1);
    std::vector<std::string> reads;
    for (int i = 0; i < 500; ++i) {
        std::string read(lengthOf(generator), 'A');
        for (auto& letter : read) {
            letter = alphabet[letterOf(generator)];
        }
        reads.push_back(read);
    }
    return reads;
}

TEST(TwoBitCodecProperty, RandomReadsPackAsBitStreamWithZeroFill) {
    for (const std::string& read : randomReads()) {
        const std::uint64_t m = expectedRoundTrip(read).size();
        const Bytes packed = drisk::utils::twoBitEncode(read);
        // Rounds up to whole bytes, so 5 bases need 2. Stopping on a mismatch also ensures that
        // back() below has a byte to read when m % 4 is not 0.
        ASSERT_EQ(packed.size(), (m + 3) / 4) << "read of " << read.size() << " bytes";
        if (m % 4 != 0) {
            // With m = 5 the last byte holds one base, so shifting by 2 leaves just its six fill
            // bits.
            EXPECT_EQ(packed.back() >> (2 * (m % 4)), 0) << "non-zero fill bits";
        }
        EXPECT_EQ(packed, packByStreamBits(read));
    }
}

TEST(TwoBitCodecProperty, RandomReadsSurviveRoundTrip) {
    for (const std::string& read : randomReads()) {
        const std::string kept = expectedRoundTrip(read);
        const Bytes packed = drisk::utils::twoBitEncode(read);
        // The count is that of the kept letters, since read.size() would include dropped ones.
        EXPECT_EQ(drisk::utils::twoBitDecode(packed.data(), kept.size()), kept);
    }
}

TEST(TwoBitCodecProperty, DecodingIgnoresFillBitsWhateverTheirValue) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> byteOf(0, 255);
    for (int i = 0; i < 200; ++i) {
        Bytes packed(1 + i % 9);
        for (auto& byte : packed) {
            byte = static_cast<std::uint8_t>(byteOf(generator));
        }
        // Leaves out one to three bases, so the last byte is always partly used and n % 4 is never
        // 0.
        const std::uint64_t n = 4 * packed.size() - 1 - i % 3;
        const std::string read = drisk::utils::twoBitDecode(packed.data(), n);
        ASSERT_EQ(read.size(), n);
        // Re-packing gives the source back with only the fill bits cleared.
        Bytes cleared = packed;
        // For n % 4 = 3 the mask is (1 << 6) - 1 = 0x3F, which keeps three bases. A remainder of 0
        // would give mask 0 and wipe a full byte, which the choice of n rules out.
        cleared.back() &= static_cast<std::uint8_t>((1u << (2 * (n % 4))) - 1);
        EXPECT_EQ(drisk::utils::twoBitEncode(read), cleared);
    }
}

} // namespace
