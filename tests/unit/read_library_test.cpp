/*
 * Exercises the library record: a new one carries its format, empty file lists and forty zero
 * counters, and a copy has equal values but shares no storage with its source. Counters are read
 * out as plain integers before they are compared. One filled record with distinct values serves
 * the tests of copying, independence and vector growth.
 */
#include "drisk/ReadLibrary.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace {

static_assert(
    std::is_same<decltype(ReadLibrary::counters)::value_type, std::atomic<std::uint64_t>>::value,
    "");
// std::atomic has no copy constructor, so copying a record has to load and store the counters one
// by one; the tests below check the values that arrive.
static_assert(std::is_copy_constructible<ReadLibrary>::value, "");

const LibraryFormat pairedInward(ReadType::PAIRED_END, ReadOrientation::INWARD,
                                 ReadStrandedness::SENSE_ANTISENSE);

std::vector<std::uint64_t> counterValues(const ReadLibrary& library) {
    std::vector<std::uint64_t> values;
    for (const auto& counter : library.counters) {
        values.push_back(counter.load());
    }
    return values;
}

// A record whose lists and counters all differ, so that a shifted or shared slot shows.
ReadLibrary filledLibrary() {
    ReadLibrary library(pairedInward);
    library.unmatedFiles = {"u1.fq"};
    library.mates1Files = {"a_1.fq", "b_1.fq"};
    library.mates2Files = {"a_2.fq", "b_2.fq", "c_2.fq"};
    for (std::size_t i = 0; i < library.counters.size(); ++i) {
        // Slot 0 holds 1000, slot 1 holds 1003 and slot 38 holds 1114, so no two slots agree.
        library.counters[i].store(1000 + 3 * i);
    }
    // The largest 64-bit value would not survive a copy through a narrower type.
    library.counters[39].store(UINT64_MAX);
    return library;
}

TEST(ReadLibrary, StartsWithItsFormatEmptyListsAndFortyZeroCounters) {
    const LibraryFormat single(ReadType::SINGLE_END, ReadOrientation::NONE,
                               ReadStrandedness::ANTISENSE);
    const ReadLibrary library(single);
    EXPECT_EQ(library.format.type, ReadType::SINGLE_END);
    EXPECT_EQ(library.format.orientation, ReadOrientation::NONE);
    EXPECT_EQ(library.format.strandedness, ReadStrandedness::ANTISENSE);
    EXPECT_TRUE(library.unmatedFiles.empty());
    EXPECT_TRUE(library.mates1Files.empty());
    EXPECT_TRUE(library.mates2Files.empty());
    EXPECT_EQ(counterValues(library), std::vector<std::uint64_t>(40, 0));
}

TEST(ReadLibrary, CopyHasTheSameValuesInTheSameSlots) {
    ReadLibrary source(pairedInward);
    // The first and last slots get different values, so a copy that is off by one or reversed
    // shows.
    source.counters[0].store(5);
    source.counters[39].store(7);
    source.mates1Files = {"x"};
    const ReadLibrary copy(source);
    std::vector<std::uint64_t> expected(40, 0);
    expected[0] = 5;
    expected[39] = 7;
    EXPECT_EQ(counterValues(copy), expected);
    EXPECT_EQ(copy.mates1Files, source.mates1Files);

    const ReadLibrary filled = filledLibrary();
    const ReadLibrary filledCopy(filled);
    EXPECT_EQ(filledCopy.format.type, filled.format.type);
    EXPECT_EQ(filledCopy.format.orientation, filled.format.orientation);
    EXPECT_EQ(filledCopy.format.strandedness, filled.format.strandedness);
    EXPECT_EQ(filledCopy.unmatedFiles, filled.unmatedFiles);
    EXPECT_EQ(filledCopy.mates1Files, filled.mates1Files);
    EXPECT_EQ(filledCopy.mates2Files, filled.mates2Files);
    EXPECT_EQ(counterValues(filledCopy), counterValues(filled));
}

// Changes are made to the copy first and then to the source, since shared storage could show in
// either direction.
TEST(ReadLibrary, CopyAndSourceShareNothing) {
    ReadLibrary source = filledLibrary();
    const std::vector<std::uint64_t> original = counterValues(source);
    ReadLibrary copy(source);

    copy.counters[3].store(1);
    copy.mates1Files[0] = "changed";
    copy.mates2Files.push_back("extra");
    copy.unmatedFiles.clear();
    EXPECT_EQ(counterValues(source), original);
    EXPECT_EQ(source.mates1Files, (std::vector<std::string>{"a_1.fq", "b_1.fq"}));
    EXPECT_EQ(source.mates2Files.size(), 3u);
    EXPECT_EQ(source.unmatedFiles, std::vector<std::string>{"u1.fq"});

    // Slot 4 of the source goes from 1012 to 1013, while the copy must stay at 1012.
    source.counters[4].fetch_add(1);
    source.unmatedFiles.push_back("more");
    EXPECT_EQ(copy.counters[4].load(), original[4]);
    EXPECT_TRUE(copy.unmatedFiles.empty());
}

// A copy that appended to counters it had already created would end up with more than forty.
TEST(ReadLibrary, CopyOfACopyKeepsFortyCounters) {
    const ReadLibrary source = filledLibrary();
    const ReadLibrary copy(source);
    const ReadLibrary copyOfCopy(copy);
    EXPECT_EQ(copyOfCopy.counters.size(), 40u);
    EXPECT_EQ(counterValues(copyOfCopy), counterValues(source));
}

TEST(ReadLibrary, RecordsKeepTheirCountersWhenAVectorRelocatesThem) {
    std::vector<ReadLibrary> libraries;
    // Starting with little room makes the later appends outgrow the storage, and each growth moves
    // or copies the records already there into new memory.
    libraries.reserve(1);
    const std::vector<std::uint64_t> original = counterValues(filledLibrary());
    libraries.push_back(filledLibrary());
    for (int i = 0; i < 20; ++i) {
        libraries.emplace_back(pairedInward);
    }
    EXPECT_EQ(counterValues(libraries[0]), original);
    EXPECT_EQ(libraries[0].mates2Files.size(), 3u);
    // Index 20 is the last of the 21 records; its zeros show that nothing of the filled record
    // reached it.
    EXPECT_EQ(counterValues(libraries[20]), std::vector<std::uint64_t>(40, 0));
}

} // namespace
