// The final merge in ranges on several threads: every read of the runs and the held reads comes
// once, in order, wherever the ranges are cut, and a failure in any range reaches the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "SortedReadsForTests.hpp"
#include "readset/CanonicalRead.hpp"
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
        const HeldReads held = heldSorted(side.held);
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
// than those are cut into ranges at them and still come in order.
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
    const HeldReads held = heldSorted(std::vector<std::string>(reads.begin(), reads.begin() + 100));
    const std::vector<std::string> bounds = rangeBounds({run.get()}, held, 20000, RecordFields());
    ASSERT_GT(bounds.size(), 5u);
    std::vector<std::string> expected = reads;
    expected.insert(expected.end(), reads.begin(), reads.begin() + 100);
    std::sort(expected.begin(), expected.end());
    RangeMergedReads merged({run}, held, bounds, RangeMergeSizes{3, 4096, 8192}, RecordFields(),
                            dir.path());
    EXPECT_EQ(readAll(merged), expected);
}

// A record: its bases, as many qualities where carried, and where annotated its name and the
// name's length.
std::string recordOf(const std::string& bases, const std::string& qualities,
                     const std::string& name, RecordFields fields) {
    std::string record = bases;
    if (fields.qualities) {
        record += qualities;
    }
    if (fields.annotated()) {
        record += name;
        char length[RecordFields::annotationLengthBytes];
        writeAnnotationLength(name.size(), length);
        record.append(length, sizeof length);
    }
    return record;
}

// Records of random bases of a few lengths, and copies of one read whose records differ only
// in their qualities or their names, several of each, in every run and held.
struct RecordSide {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> held; // bases, qualities and names, three strings a record
    std::vector<std::string> copies;
};

RecordSide recordSide(RecordFields fields) {
    std::mt19937 random(17);
    RecordSide side;
    const std::string bases = "CCCCGGGGTTAA";
    for (const std::string qualities : {"IIIIIIIIIIII", "IIIIIIIIIII#", "#IIIIIIIIIII"}) {
        for (const std::string name : {"r1", "r2", "r10"}) {
            side.copies.push_back(recordOf(bases, qualities, name, fields));
        }
    }
    auto randomRecord = [&] {
        std::string read(1 + random() % 12, 'A');
        std::string qualities(read.size(), 'I');
        for (std::size_t i = 0; i < read.size(); ++i) {
            read[i] = "ACGTN"[random() % 5];
            qualities[i] = static_cast<char>('!' + random() % 40);
        }
        return recordOf(read, qualities, "n" + std::to_string(random() % 9), fields);
    };
    for (int r = 0; r < 3; ++r) {
        std::vector<std::string> run;
        for (int i = 0; i < 3000; ++i) {
            run.push_back(randomRecord());
        }
        for (int copy = 0; copy < 4; ++copy) {
            run.insert(run.end(), side.copies.begin(), side.copies.end());
        }
        side.runs.push_back(run);
    }
    for (int i = 0; i < 1500; ++i) {
        side.held.push_back(randomRecord());
    }
    side.held.insert(side.held.end(), side.copies.begin(), side.copies.end());
    return side;
}

HeldReads heldRecordsOf(const std::vector<std::string>& records, RecordFields fields) {
    HeldReads held;
    for (const std::string& record : records) {
        const RecordParts parts = splitRecord(record, fields);
        if (fields.annotated()) {
            held.appendAnnotatedRecord(parts.bases, parts.qualities, fields.qualities,
                                       parts.annotation, true);
        } else {
            held.appendCanonicalRecordForm(parts.bases, parts.qualities);
        }
    }
    held.sort(fields);
    return held;
}

// Runs of records are indexed at their blocks' first records, whole, and merge in ranges cut
// there or among copies of a read that differ only in their qualities or names, each copy once.
// Blocks of 8 KiB index records of up to 32 bytes.
TEST(RangeMerge, RecordsComeOnceInOrderWhereverTheRangesAreCut) {
    RunDir dir;
    RecordFields withNames;
    withNames.names = true;
    RecordFields both = withNames;
    both.qualities = true;
    for (const RecordFields& fields : {RecordFields{true}, withNames, both}) {
        const RecordSide side = recordSide(fields);
        const auto less = [fields](const std::string& a, const std::string& b) {
            return canonical::recordLess(a, b, fields);
        };
        std::vector<std::string> expected = side.held;
        std::vector<std::shared_ptr<const SortedRun>> runs;
        std::vector<const SortedRun*> indexes;
        for (std::vector<std::string> reads : side.runs) {
            expected.insert(expected.end(), reads.begin(), reads.end());
            std::sort(reads.begin(), reads.end(), less);
            RunWriter writer(dir.path(), 8192, fields, 2);
            for (const std::string& read : reads) {
                writer.append(read);
            }
            runs.push_back(std::make_shared<const SortedRun>(writer.finish()));
            ASSERT_TRUE(runs.back()->indexed);
            ASSERT_GE(runs.back()->blocks.size(), 4u);
            for (const RunBlock& block : runs.back()->blocks) {
                ASSERT_NE(std::find(reads.begin(), reads.end(), block.first), reads.end());
            }
            indexes.push_back(runs.back().get());
        }
        std::stable_sort(expected.begin(), expected.end(), less);
        const HeldReads held = heldRecordsOf(side.held, fields);
        std::vector<std::string> cutAmongCopies = side.copies;
        std::sort(cutAmongCopies.begin(), cutAmongCopies.end(), less);
        const std::vector<std::vector<std::string>> cuts = {rangeBounds(indexes, held, 500, fields),
                                                            cutAmongCopies};
        ASSERT_GE(cuts[0].size(), 8u);
        for (const std::vector<std::string>& bounds : cuts) {
            for (const std::size_t threads : {1, 3}) {
                RangeMergedReads merged(runs, held, bounds, RangeMergeSizes{threads, 256, 512},
                                        fields, dir.path());
                const std::vector<std::string> got = readAll(merged);
                ASSERT_EQ(got.size(), expected.size()) << fields.names << fields.qualities;
                // Copies that compare equal may come in either order; none may be lost.
                EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), less));
                std::vector<std::string> sortedGot = got;
                std::vector<std::string> sortedExpected = expected;
                std::sort(sortedGot.begin(), sortedGot.end());
                std::sort(sortedExpected.begin(), sortedExpected.end());
                EXPECT_EQ(sortedGot, sortedExpected) << fields.names << fields.qualities;
            }
        }
    }
}

// A run whose blocks start with records too long for its index has none, and merges as before.
TEST(RangeMerge, RunsOfLongRecordsHaveNoIndex) {
    RunDir dir;
    RunWriter records(dir.path(), 8192, RecordFields{true});
    const std::string longRecord = std::string(8192 / blockBytesPerIndexedRecordByte / 2 + 1, 'C') +
                                   std::string(8192 / blockBytesPerIndexedRecordByte / 2 + 1, 'I');
    // The first block starts with a short record, the next ones with long ones.
    records.append("ACGTIIII");
    for (int i = 0; i < 1000; ++i) {
        records.append(longRecord);
    }
    const SortedRun run = records.finish();
    EXPECT_FALSE(run.indexed);
    EXPECT_TRUE(run.blocks.empty());
    EXPECT_TRUE(rangeBounds({&run}, HeldReads(), 1, RecordFields{true}).empty());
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
    const HeldReads held = heldSorted(randomReads(8, 1000));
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
