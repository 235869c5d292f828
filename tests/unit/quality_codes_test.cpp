// Quality codes against the qualities they code: for tables of every size up to and past the 16
// values they take as ranks, and sets of more values within 64 of each other, which they take as
// distances; qualities of every length around the 16 coded at once and a byte of codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "readset/QualityCodes.hpp"

namespace {

// `count` values spread over the printable range, lowest first, with the bytes at its ends.
std::string valuesOf(std::size_t count, std::mt19937_64& random) {
    std::string all;
    for (int byte = 33; byte < 127; ++byte) {
        all += static_cast<char>(byte);
    }
    std::shuffle(all.begin() + 1, all.end() - 1, random);
    std::string values = all.substr(0, count);
    if (count > 1) {
        values.back() = all.back();
    }
    std::sort(values.begin(), values.end());
    return values;
}

QualityCodes codesOf(const std::string& values) {
    std::array<bool, 256> present{};
    for (const char value : values) {
        present[static_cast<unsigned char>(value)] = true;
    }
    return QualityCodes(present);
}

std::string randomQualities(std::mt19937_64& random, std::size_t n, const std::string& values) {
    std::string qualities(n, values[0]);
    for (char& q : qualities) {
        q = values[random() % values.size()];
    }
    return qualities;
}

std::string coded(const QualityCodes& codes, const std::string& qualities) {
    std::string bytes(codes.bytesFor(qualities.size()), '\0');
    EXPECT_TRUE(codes.encode(qualities.data(), qualities.size(),
                             reinterpret_cast<unsigned char*>(bytes.data())));
    return bytes;
}

TEST(QualityCodes, TwoBitsForFourValuesFourForSixteenNoneBeyond) {
    std::mt19937_64 random(3);
    for (std::size_t count = 1; count <= 17; ++count) {
        const QualityCodes codes = codesOf(valuesOf(count, random));
        EXPECT_EQ(codes.bits(), count <= 4 ? 2u : count <= 16 ? 4u : 0u) << count;
    }
    EXPECT_EQ(QualityCodes(std::array<bool, 256>{}).bits(), 0u);
}

// The values from `first` to `last`.
std::string valuesFrom(int first, int last) {
    std::string values;
    for (int value = first; value <= last; ++value) {
        values += static_cast<char>(value);
    }
    return values;
}

// Sets of more than 16 values take six bits where they lie within 64 of each other: those of
// phred + 33 from 0 to 63 have the same codes, whatever their lowest and highest.
TEST(QualityCodes, SixBitsForMoreValuesWithin64OfEachOther) {
    struct Case {
        std::string values;
        unsigned bits;
    };
    std::mt19937_64 random(7);
    std::string scattered = valuesFrom(33, 96);
    std::shuffle(scattered.begin(), scattered.end(), random);
    scattered = scattered.substr(0, 17) + "!`";
    for (const Case& c :
         {Case{valuesFrom(33, 49), 6}, Case{valuesFrom(33, 74), 6}, Case{valuesFrom(33, 96), 6},
          Case{valuesFrom(40, 103), 6}, Case{scattered, 6}, Case{valuesFrom(0, 63), 6},
          Case{valuesFrom(200, 255), 6}, Case{valuesFrom(33, 97), 0}, Case{valuesFrom(32, 96), 0},
          Case{valuesFrom(33, 49) + "~", 0}}) {
        EXPECT_EQ(codesOf(c.values).bits(), c.bits) << c.values;
    }
    EXPECT_EQ(codesOf(valuesFrom(35, 74)), codesOf(valuesFrom(33, 96)));
    EXPECT_EQ(codesOf(valuesFrom(35, 74)), codesOf(scattered));
    EXPECT_NE(codesOf(valuesFrom(35, 74)), codesOf(valuesFrom(40, 103)));
    EXPECT_NE(codesOf(valuesFrom(0, 63)), codesOf(valuesFrom(1, 64)));
    EXPECT_NE(codesOf(valuesFrom(35, 74)), codesOf(valuesFrom(35, 50)));
}

// Tables of every kind: ranks in two and four bits, distances in six, those at both ends of the
// bytes.
std::vector<std::string> valueSets(std::mt19937_64& random) {
    std::vector<std::string> sets;
    for (const std::size_t count : {1, 2, 3, 4, 5, 8, 16}) {
        sets.push_back(valuesOf(count, random));
    }
    for (const auto& [first, last] : {std::pair(33, 74), std::pair(33, 96), std::pair(0, 63),
                                      std::pair(192, 255), std::pair(210, 255)}) {
        sets.push_back(valuesFrom(first, last));
    }
    return sets;
}

// Qualities come back from their codes; qualities of one length order as their codes' bytes do,
// and are equal exactly where those are.
TEST(QualityCodes, CodesComeBackAndOrderAsTheirQualities) {
    std::mt19937_64 random(11);
    for (const std::string& values : valueSets(random)) {
        const std::size_t count = values.size();
        const QualityCodes codes = codesOf(values);
        for (std::size_t n = 0; n <= 40; ++n) {
            std::vector<std::string> qualities;
            for (int i = 0; i < 12; ++i) {
                qualities.push_back(randomQualities(random, n, values));
            }
            // Qualities that differ in their last byte alone, where the last code sits among
            // the bits of padding.
            if (n > 0) {
                std::string last = qualities[0];
                last.back() = values.back();
                qualities.push_back(last);
                last.back() = values.front();
                qualities.push_back(last);
            }
            for (const std::string& a : qualities) {
                const std::string codesA = coded(codes, a);
                std::string back(n, '\0');
                codes.decode(reinterpret_cast<const unsigned char*>(codesA.data()), n, back.data());
                ASSERT_EQ(back, a) << count << " values";
                for (const std::string& b : qualities) {
                    const std::string codesB = coded(codes, b);
                    ASSERT_EQ(a < b, codesA < codesB) << count << " values: " << a << " " << b;
                    ASSERT_EQ(a == b, codesA == codesB) << count << " values: " << a << " " << b;
                }
            }
        }
    }
}

// A quality without a code, anywhere among those coded at once or after them, fails the coding.
TEST(QualityCodes, AQualityWithoutACodeIsNotCoded) {
    std::mt19937_64 random(5);
    for (const std::size_t count : {1, 4, 16}) {
        const std::string values = valuesOf(count, random);
        const QualityCodes codes = codesOf(values);
        char stranger = '"';
        while (values.find(stranger) != std::string::npos) {
            ++stranger;
        }
        for (const std::size_t n : {1, 15, 16, 17, 31, 32, 33, 150}) {
            for (std::size_t at = 0; at < n; ++at) {
                std::string qualities = randomQualities(random, n, values);
                qualities[at] = stranger;
                std::string bytes(codes.bytesFor(n), '\0');
                ASSERT_FALSE(codes.encode(qualities.data(), n,
                                          reinterpret_cast<unsigned char*>(bytes.data())))
                    << count << " values, " << n << " qualities, at " << at;
            }
        }
    }
    // Six-bit codes: the values just outside their 64, and those that a byte's wrap would bring
    // within them.
    struct Window {
        std::string values;
        std::string strangers;
    };
    for (const Window& w : {Window{valuesFrom(33, 74), std::string("\x20\x61\x00\xFF", 4)},
                            Window{valuesFrom(0, 63), std::string("\x40\xFF\xC0")},
                            Window{valuesFrom(200, 255), std::string("\xBF\x00\x3F", 3)}}) {
        const QualityCodes codes = codesOf(w.values);
        ASSERT_EQ(codes.bits(), 6u);
        for (const char stranger : w.strangers) {
            for (const std::size_t n : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 150}) {
                for (std::size_t at = 0; at < n; ++at) {
                    std::string qualities = randomQualities(random, n, w.values);
                    qualities[at] = stranger;
                    std::string bytes(codes.bytesFor(n), '\0');
                    ASSERT_FALSE(codes.encode(qualities.data(), n,
                                              reinterpret_cast<unsigned char*>(bytes.data())))
                        << int(static_cast<unsigned char>(stranger)) << ", " << n
                        << " qualities, at " << at;
                }
            }
        }
    }
    const std::string qualities = "IIII";
    unsigned char none[4];
    EXPECT_FALSE(QualityCodes().encode(qualities.data(), qualities.size(), none));
}

} // namespace
