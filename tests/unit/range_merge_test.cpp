// The final merge in ranges on several threads: every read of the runs and the held reads comes
// once, in order, wherever the ranges are cut, and a failure in any range reaches the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "readset/HeldReads.hpp"
#include "readset/RangeMergedReads.hpp"
#include "readset/RunFormat.hpp"

#include "RunDirectory.hpp"

namespace {

std::shared_ptr<const SortedRun> runOf(std::vector<std::string> reads, const std::string& dir,
                                       std::size_t blockBytes) {
    std::sort(reads.begin(), reads.end());
    RunWriter writer(dir, blockBytes);
    for (const std::string& read : reads) {
        writer.append(read);
    }
    return std::make_shared<const SortedRun>(writer.finish());
}

HeldReads heldOf(const std::vector<std::string>& reads) {
    HeldReads held;
    for (const std::string& read : reads) {
        held.appendCanonicalForm(read);
    }
    held.sort();
    return held;
}

std::vector<std::string> readAll(SortedReadStream& reads) {
    std::vector<std::string> all;
    std::string_view read;
    while (reads.next(read)) {
        all.emplace_back(read);
    }
    return all;
}

std::vector<std::string> randomReads(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::vector<std::string> reads;
    for (int i = 0; i < count; ++i) {
        std::string read(random() % 24, 'A');
        for (char& base : read) {
            base = "ACGTN"[random() % 5];
        }
        reads.push_back(read);
    }
    return reads;
}

// The reads of each run and of the held reads, with what the merge must give.
struct Side {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> held;
    std::vector<std::string> bounds; // where none, as rangeBounds finds them
};

std::vector<std::string> allSorted(const Side& side) {
    std::vector<std::string> all = side.held;
    for (const auto& run : side.runs) {
        all.insert(all.end(), run.begin(), run.end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<Side> sides() {
    // Copies of one read in every run and among the held reads, over several blocks of each,
    // with ranges cut right at it, before it and after it.
    const std::string copied = "CCCCGGGG";
    Side copies;
    for (int r = 0; r < 3; ++r) {
        std::vector<std::string> run = randomReads(r, 200);
        run.insert(run.end(), 40, copied);
        copies.runs.push_back(run);
    }
    copies.held = randomReads(9, 100);
    copies.held.insert(copies.held.end(), 25, copied);
    copies.bounds = {"C", copied, copied + "A", "G"};

    // One run, nothing held, ranges found from its index.
    Side oneRun;
    oneRun.runs = {randomReads(3, 2000)};

    // Ranges that hold no read: before every read, between two neighbours, after every read.
    Side empty;
    empty.runs = {{"AAAA", "AAAA", "CCCC"}, {"AAAA", "GGGG"}, {}};
    empty.held = {"CCCC", "TTTT"};
    empty.bounds = {"", "A", "AA", "AAAA", "AAAAA", "B", "CCCC", "TTTTT", "Z"};

    // Many runs with the held reads, ranges found from their indexes.
    Side many;
    for (int r = 0; r < 6; ++r) {
        many.runs.push_back(randomReads(20 + r, 500));
    }
    many.held = randomReads(40, 700);
    return {copies, oneRun, empty, many};
}

TEST(RangeMerge, EveryReadComesOnceInOrderWhereverTheRangesAreCut) {
    RunDir dir;
    for (const Side& side : sides()) {
        const std::vector<std::string> expected = allSorted(side);
        const HeldReads held = heldOf(side.held);
        // Blocks of a few reads each and of all of them.
        for (const std::size_t blockBytes : {std::size_t(64), std::size_t(1) << 20}) {
            std::vector<std::shared_ptr<const SortedRun>> runs;
            std::vector<const SortedRun*> indexes;
            for (const auto& reads : side.runs) {
                runs.push_back(runOf(reads, dir.path(), blockBytes));
                indexes.push_back(runs.back().get());
            }
            std::vector<std::string> bounds = side.bounds;
            if (bounds.empty()) {
                // Blocks of all the reads leave one range.
                bounds = rangeBounds(indexes, held, 600, RecordFields());
                EXPECT_EQ(bounds.size() > 10, blockBytes == 64) << bounds.size();
            }
            for (const std::size_t threads : {1, 2, 5}) {
                for (const std::size_t batchBytes : {std::size_t(1), std::size_t(4096)}) {
                    RangeMergedReads merged(runs, held, bounds,
                                            RangeMergeSizes{threads, batchBytes, 2 * batchBytes},
                                            RecordFields(), dir.path());
                    EXPECT_EQ(readAll(merged), expected)
                        << blockBytes << " " << threads << " " << batchBytes;
                }
            }
        }
    }
}

// Each bound is the first read of a block, later than the one before, and they cut the reads
// into ranges of about the bytes asked for.
TEST(RangeMerge, BoundsAreFirstReadsOfBlocksInOrder) {
    RunDir dir;
    std::vector<std::shared_ptr<const SortedRun>> runs;
    std::vector<const SortedRun*> indexes;
    std::vector<std::string> firsts;
    std::uint64_t bytes = 0;
    for (unsigned r = 0; r < 4; ++r) {
        const std::vector<std::string> reads = randomReads(r, 3000);
        for (const std::string& read : reads) {
            bytes += read.size();
        }
        runs.push_back(runOf(reads, dir.path(), 256));
        indexes.push_back(runs.back().get());
        for (const RunBlock& block : runs.back()->blocks) {
            firsts.push_back(block.first);
        }
    }
    const HeldReads none;
    const std::vector<std::string> bounds = rangeBounds(indexes, none, bytes / 20, RecordFields());
    EXPECT_GE(bounds.size(), 15u);
    EXPECT_LE(bounds.size(), 20u);
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        EXPECT_NE(std::find(firsts.begin(), firsts.end(), bounds[i]), firsts.end()) << bounds[i];
        if (i > 0) {
            EXPECT_LT(bounds[i - 1], bounds[i]);
        }
    }
    EXPECT_TRUE(rangeBounds(indexes, none, bytes * 2, RecordFields()).empty());
}

// An index keeps the first 24 bytes of each block's first read: long reads that share more
// than those are cut into ranges at them and still come in order. A run of records has none.
TEST(RangeMerge, RunsOfLongReadsAreCutAtTheFirstBytesOfTheirBlocks) {
    RunDir dir;
    std::mt19937 random(13);
    std::vector<std::string> reads;
    for (int i = 0; i < 400; ++i) {
        std::string read(40 + random() % 3000, 'A');
        for (std::size_t j = 20 + random() % 10; j < read.size(); ++j) {
            read[j] = "ACGT"[random() % 4];
        }
        reads.push_back(read);
    }
    const auto run = runOf(reads, dir.path(), 2048);
    ASSERT_TRUE(run->indexed);
    ASSERT_GT(run->blocks.size(), 50u);
    for (const RunBlock& block : run->blocks) {
        EXPECT_EQ(block.first.size(), 24u);
    }
    const HeldReads held = heldOf(std::vector<std::string>(reads.begin(), reads.begin() + 100));
    const std::vector<std::string> bounds = rangeBounds({run.get()}, held, 20000, RecordFields());
    ASSERT_GT(bounds.size(), 5u);
    std::vector<std::string> expected = reads;
    expected.insert(expected.end(), reads.begin(), reads.begin() + 100);
    std::sort(expected.begin(), expected.end());
    RangeMergedReads merged({run}, held, bounds, RangeMergeSizes{3, 4096, 8192}, RecordFields(),
                            dir.path());
    EXPECT_EQ(readAll(merged), expected);

    RunWriter records(dir.path(), 64, RecordFields{true});
    records.append("ACGTIIII");
    EXPECT_FALSE(records.finish().indexed);
}

// Damage in a block that only a late range reads is an error of the merge, not an end.
TEST(RangeMerge, AFailureInAnyRangeReachesTheReader) {
    RunDir dir;
    const std::vector<std::string> reads = randomReads(5, 3000);
    const auto run = runOf(reads, dir.path(), 256);
    const auto other = runOf(randomReads(6, 3000), dir.path(), 256);
    ASSERT_GT(run->blocks.size(), 8u);
    const RunBlock& late = run->blocks[run->blocks.size() - 3];
    const unsigned char flipped = 0x55;
    ASSERT_EQ(pwrite(run->file.fd(), &flipped, 1, static_cast<off_t>(late.offset + 30)), 1);
    const HeldReads none;
    const std::vector<std::string> bounds =
        rangeBounds({run.get(), other.get()}, none, 2000, RecordFields());
    ASSERT_GT(bounds.size(), 4u);
    for (const std::size_t threads : {1, 3}) {
        RangeMergedReads merged({run, other}, none, bounds, RangeMergeSizes{threads, 512, 1024},
                                RecordFields(), dir.path());
        try {
            readAll(merged);
            ADD_FAILURE() << "a damaged run was merged";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("damaged sorted reads"), std::string::npos)
                << error.what();
        }
    }
}

// A merge given up on after its first reads ends its threads, whichever range each is in.
TEST(RangeMerge, AMergeLeftEarlyEndsItsThreads) {
    RunDir dir;
    const auto run = runOf(randomReads(7, 5000), dir.path(), 128);
    const HeldReads held = heldOf(randomReads(8, 1000));
    const std::vector<std::string> bounds = rangeBounds({run.get()}, held, 500, RecordFields());
    ASSERT_GT(bounds.size(), 10u);
    for (const std::size_t read : {0, 1, 1000}) {
        RangeMergedReads merged({run}, held, bounds, RangeMergeSizes{4, 64, 128}, RecordFields(),
                                dir.path());
        std::string_view next;
        for (std::size_t i = 0; i < read; ++i) {
            ASSERT_TRUE(merged.next(next));
        }
    }
}

} // namespace
