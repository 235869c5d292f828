/*
 * Checks the canonical form of a read, which is the smaller in byte order of the read and its
 * reverse complement, and the order of records that hold such reads. Expected values come mostly
 * from a plain byte-by-byte reverse complement built on the basePartner table, so the table is
 * itself tested against pairs spelled out in a string. Random reads come from generators with
 * fixed seeds, so a failure recurs with the same reads. The record tests add qualities, which must
 * turn together with their bases.
 */
#include <gtest/gtest.h>

#include <random>

#include "drisk/DriskUtils.hpp"
#include "drisk/SequenceCodes.hpp"
#include "readset/CanonicalRead.hpp"

namespace {

using canonical::canonicalRead;
using drisk::utils::basePartner;

// Reverses the read, then swaps each byte for its partner. A byte without a partner stays as it
// is, so nothing is lost: TN becomes NA, and turning that again gives TN.
std::string reverseComplementLossless(const std::string& read) {
    std::string result(read.rbegin(), read.rend());
    for (char& c : result) {
        // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
        c = static_cast<char>(basePartner[static_cast<unsigned char>(c)]);
    }
    return result;
}

TEST(CanonicalRead, Examples) {
    // Bytes compare as unsigned: the last read is turned because A (0x41) is below 0xc3. Its
    // length is passed because the literal would otherwise end at the zero byte.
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
    // A byte outside the pairs must map to itself, and the table applied twice must give back the
    // byte it started from.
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
        // Both strands of a read must lead to one form, whichever was sequenced.
        EXPECT_EQ(canonicalRead(flipped), canonicalForm);
    }
}

// Reverse complements written in pieces of the read, from every offset, long runs of plain
// bases among them, with any one other byte at any place.
TEST(CanonicalRead, ReverseComplementFromEveryOffsetAndAroundEveryOddByte) {
    std::mt19937 random(5);
    const std::string odd = std::string("NacgtRYn-", 9) + std::string("\x00\x01\xff@", 4);
    for (std::size_t n = 0; n <= 70; ++n) {
        std::string plain(n, ' ');
        for (char& c : plain) {
            c = "ACGT"[random() % 4];
        }
        // The last pass, with place equal to n, leaves the read all plain bases.
        for (std::size_t place = 0; place <= n; ++place) {
            std::string read = plain;
            if (place < n) {
                read[place] = odd[random() % odd.size()];
            }
            const std::string flipped = reverseComplementLossless(read);
            for (std::size_t from = 0; from <= n; ++from) {
                // No read here holds '?', so a byte left unwritten fails the comparison.
                std::string written(n - from, '?');
                // The flag asks for the turned form even where the read itself is the smaller.
                canonical::writeCanonicalBytes(read, true, from, n - from, written.data());
                ASSERT_EQ(written, flipped.substr(from)) << read << " from " << from;
            }
        }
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

// The record of a read and its qualities takes the orientation of the canonical read; a read
// that is its own reverse complement keeps the smaller of its qualities and their reverse.
TEST(CanonicalRecord, Examples) {
    struct Case {
        std::string read;
        std::string qualities;
        std::string bases;      // of the canonical record
        std::string canonicalQ; // its qualities
    };
    // CGTT is turned, so ABCD becomes DCBA although that is larger. ACGT equals its own reverse
    // complement, so there the qualities decide: DCBA gives ABCD.
    const std::vector<Case> cases = {
        {"", "", "", ""},
        {"A", "#", "A", "#"},
        {"T", "#", "A", "#"},
        {"AACG", "ABCD", "AACG", "ABCD"},
        {"CGTT", "ABCD", "AACG", "DCBA"},
        {"ACGT", "ABCD", "ACGT", "ABCD"},
        {"ACGT", "DCBA", "ACGT", "ABCD"},
        {"ACGT", "ABBA", "ACGT", "ABBA"},
        {"GATC", "IIJ#", "GATC", "#JII"},
        {"TN", "\x80!", "NA", "!\x80"},
        {"NNNN", "5I55", "NNNN", "55I5"},
    };
    for (const Case& c : cases) {
        std::string bases(c.read.size(), '?');
        std::string qualities(c.read.size(), '?');
        canonical::writeCanonicalRecord(c.read, c.qualities, bases.data(), qualities.data());
        EXPECT_EQ(bases, c.bases) << c.read << " " << c.qualities;
        EXPECT_EQ(qualities, c.canonicalQ) << c.read << " " << c.qualities;
        EXPECT_EQ(bases, canonicalRead(c.read)) << c.read;
    }
}

// Held and streamed records are bases then qualities; their order is by bases, then qualities.
TEST(CanonicalRecord, OrderIsByBasesThenQualities) {
    struct Case {
        std::string a;
        std::string b;
        int order;
    };
    // Half of each record is bases. A~ precedes AC!! because A is a prefix of AC, though plain
    // byte order would put C before ~.
    const std::vector<Case> cases = {
        {"AI", "AI", 0},    {"A#", "AI", -1},        {"CI", "A~", 1},
        {"A~", "AC!!", -1}, {"AC!!", "A~", 1},       {"", "A!", -1},
        {"AG!!", "A~", 1},  {"ACGT!!!!", "AC~~", 1}, {"AC~~", "ACGT!!!!", -1},
    };
    const RecordFields withQualities{true};
    for (const Case& c : cases) {
        const int order = canonical::compareRecords(c.a, c.b, withQualities);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " " << c.b;
        EXPECT_EQ(canonical::recordLess(c.a, c.b, withQualities), c.order < 0) << c.a << " " << c.b;
    }
    // Without qualities, byte order.
    EXPECT_LT(canonical::compareRecords("AC!!", "A~", RecordFields{}), 0);
}

} // namespace
