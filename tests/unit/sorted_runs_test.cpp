// Sorted runs on disk: every byte of every read comes back, and a run that was changed on disk
// is an error, never other reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "SortedReadsForTests.hpp"
#include "base/BackgroundWork.hpp"
#include "drisk/DriskUtils.hpp"
#include "driver/ProcessSetup.hpp"
#include "driver/RunPlan.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReads.hpp"
#include "readset/HeldReadsCeiling.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/ReadSetLoader.hpp"
#include "readset/RunFormat.hpp"

#include "RunDirectory.hpp"

namespace {

constexpr RecordFields withQualities{true};

SortedRun writeRun(const std::vector<std::string>& reads, const std::string& dir,
                   std::size_t blockBytes, RecordFields fields = {},
                   std::size_t blocksCompressing = 1) {
    RunWriter writer(dir, blockBytes, fields, blocksCompressing);
    for (const auto& read : reads) {
        writer.append(read);
    }
    return writer.finish();
}

// Reads that put every part of the format to work: empty reads, NUL and high bytes, letters
// that cannot be packed after a packed prefix and the other way round, lengths around multiples
// of four, shared prefixes longer than a block's first read, and one read far longer than a
// block.
std::vector<std::string> awkwardReads() {
    const std::string nul(1, '\0');
    std::vector<std::string> reads = {
        "",
        "",
        nul,
        nul + nul,
        "A",
        "AC",
        "ACG",
        "ACGT",
        "ACGTA",
        "ACGTACGT",
        "ACGTACGTN",
        "ACGTACGTNACGT",
        "ACGTACGTa",
        "ACGTACGT\xff",
        "ACGTACGT\xff\x80" + nul,
        std::string(1000, 'C') + "G",
        std::string(1000, 'C') + "GT",
        std::string(1000, 'C') + "N",
        "GATTACA",
        "N",
        "NNNN",
        "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT",
        "acgt",
        "\r",
        std::string(70000, 'G'),
        std::string(70000, 'G') + "A",
        "\xff",
        "\xff\xff",
    };
    std::mt19937 random(11);
    const std::string letters = std::string("ACGTNacgt\0\xff", 11);
    for (int i = 0; i < 3000; ++i) {
        std::string read = std::string(random() % 30, 'A');
        const std::size_t extra = random() % 40;
        for (std::size_t j = 0; j < extra; ++j) {
            read += (random() % 8 == 0) ? letters[random() % letters.size()] : "ACGT"[random() % 4];
        }
        reads.push_back(read);
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

TEST(SortedRuns, EveryByteOfEveryReadRoundTrips) {
    const std::vector<std::string> reads = awkwardReads();
    RunDir dir;
    // A block of one byte holds one read each; the largest holds them all in one.
    for (const std::size_t blockBytes :
         {std::size_t(1), std::size_t(64), std::size_t(4096), std::size_t(1) << 24}) {
        SortedRun run = writeRun(reads, dir.path(), blockBytes);
        EXPECT_EQ(run.reads, reads.size());
        EXPECT_EQ(static_cast<std::uint64_t>(lseek(run.file.fd(), 0, SEEK_END)), run.bytes);
        RunReader reader(std::move(run), dir.path());
        EXPECT_EQ(readAll(reader), reads) << blockBytes;
    }
    for (const std::vector<std::string>& few :
         {std::vector<std::string>{}, std::vector<std::string>{""},
          std::vector<std::string>{std::string(5, '\0')}}) {
        RunReader reader(writeRun(few, dir.path(), 4096), dir.path());
        EXPECT_EQ(readAll(reader), few);
    }
}

// Reads of A, C, G and T packed in memory, of 15 to 200 bases, from a genome small enough that
// neighbours in byte order share prefixes of every length and some are copies, with reads of
// other letters among them.
std::vector<std::string> packableReads() {
    std::mt19937 random(5);
    std::string genome(4000, 'A');
    for (char& base : genome) {
        base = "ACGT"[random() % 4];
    }
    std::vector<std::string> reads;
    for (int i = 0; i < 4000; ++i) {
        const std::size_t length = 15 + random() % 186;
        std::string read = genome.substr(random() % (genome.size() - length), length);
        if (i % 50 == 0) {
            read[random() % length] = 'N';
        }
        reads.push_back(read);
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

SortedRun writeHeldRun(const HeldReads& held, const std::string& dir, std::size_t blockBytes,
                       std::size_t blocksEncoding) {
    RunWriter writer(dir, blockBytes);
    writer.appendHeld(held, blocksEncoding, StopSignal::never());
    return writer.finish();
}

std::vector<unsigned char> fileBytes(const SortedRun& run) {
    std::vector<unsigned char> bytes(run.bytes);
    EXPECT_EQ(pread(run.file.fd(), bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// Held reads go to a run from where they are held, their packed bases shifted into the run's
// code: every read comes back, in blocks of one read to all of them, encoded one at a time or
// several at once.
TEST(SortedRuns, HeldReadsWrittenWhereTheyAreHeldRoundTrip) {
    RunDir dir;
    for (const std::vector<std::string>& reads :
         {awkwardReads(), packableReads(), std::vector<std::string>{},
          std::vector<std::string>{"", ""}}) {
        const HeldReads held = heldSorted(reads);
        for (const std::size_t blockBytes :
             {std::size_t(1), std::size_t(64), std::size_t(4096), std::size_t(1) << 24}) {
            for (const std::size_t blocksEncoding : {1, 3}) {
                SortedRun run = writeHeldRun(held, dir.path(), blockBytes, blocksEncoding);
                EXPECT_EQ(run.reads, reads.size());
                EXPECT_EQ(static_cast<std::uint64_t>(lseek(run.file.fd(), 0, SEEK_END)), run.bytes);
                RunReader reader(std::move(run), dir.path());
                EXPECT_EQ(readAll(reader), reads) << blockBytes << " " << blocksEncoding;
            }
        }
    }
}

// In one block, the held reads are written byte for byte as the same reads appended as letters
// (reads sharing no more than the 64 KiB a letter's writer keeps of the read before).
TEST(SortedRuns, HeldReadsAreWrittenAsTheirLettersAre) {
    RunDir dir;
    std::vector<std::string> reads = packableReads();
    const std::vector<std::string> awkward = awkwardReads();
    std::copy_if(awkward.begin(), awkward.end(), std::back_inserter(reads),
                 [](const std::string& read) { return read.size() < 1000; });
    std::sort(reads.begin(), reads.end());
    const SortedRun asHeld = writeHeldRun(heldSorted(reads), dir.path(), 1 << 24, 3);
    const SortedRun asLetters = writeRun(reads, dir.path(), 1 << 24);
    EXPECT_EQ(fileBytes(asHeld), fileBytes(asLetters));
}

TEST(SortedRuns, AStopEndsTheWritingOfHeldReads) {
    RunDir dir;
    const HeldReads held = heldSorted(packableReads());
    StopSignal stop;
    stop.request();
    RunWriter writer(dir.path(), 64);
    EXPECT_THROW(writer.appendHeld(held, 3, stop), WorkStopped);
}

// A suffix of bases is stored in the module's two-bit code, not in one of the run format's own;
// reads that differ only where C and G swap their places in the code come back in byte order.
TEST(SortedRuns, BasesArePackedInTheModulesTwoBitCode) {
    RunDir dir;
    const std::string read = "GATTACAC";
    SortedRun run = writeRun({read}, dir.path(), 4096);
    const std::vector<std::uint8_t> packed = drisk::utils::twoBitEncode(read);
    ASSERT_EQ(run.bytes, 24 + 2 + packed.size());
    std::vector<std::uint8_t> payload(2 + packed.size());
    ASSERT_EQ(pread(run.file.fd(), payload.data(), payload.size(), 24),
              static_cast<ssize_t>(payload.size()));
    // No shared prefix, then the length, marked as packed, then the bases.
    EXPECT_EQ(payload[0], 0);
    EXPECT_EQ(payload[1], read.size() << 1 | 1);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 2, payload.end()), packed);

    const std::vector<std::string> sorted = {"AACC", "AACG", "AAGC", "AAGG", "ACAC",
                                             "AGAG", "CCCC", "CGCG", "GCGC", "TTTT"};
    RunReader reader(writeRun(sorted, dir.path(), 8), dir.path());
    EXPECT_EQ(readAll(reader), sorted);
}

// Each read with qualities of its length, as a record: some in long runs of one value, as
// instruments write them, and some of any byte, which no compressor shrinks; in record order.
std::vector<std::string> recordsOf(const std::vector<std::string>& reads) {
    std::mt19937 random(14);
    std::vector<std::string> records;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        std::string qualities(reads[i].size(), 'F');
        for (char& q : qualities) {
            q = i % 3 == 0 ? static_cast<char>(random()) : random() % 16 == 0 ? ',' : 'F';
        }
        records.push_back(reads[i] + qualities);
    }
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return canonical::recordLess(a, b, withQualities);
    });
    return records;
}

// With several blocks compressed at once, blocks still reach the file in the order they
// filled, also the last ones, which the end of the run writes out.
TEST(SortedRuns, EveryByteOfEveryRecordRoundTrips) {
    const std::vector<std::string> records = recordsOf(awkwardReads());
    RunDir dir;
    for (const std::size_t blocksCompressing : {1, 3}) {
        for (const std::size_t blockBytes :
             {std::size_t(1), std::size_t(64), std::size_t(4096), std::size_t(1) << 24}) {
            SortedRun run =
                writeRun(records, dir.path(), blockBytes, withQualities, blocksCompressing);
            EXPECT_EQ(run.reads, records.size());
            EXPECT_EQ(static_cast<std::uint64_t>(lseek(run.file.fd(), 0, SEEK_END)), run.bytes);
            RunReader reader(std::move(run), dir.path());
            EXPECT_EQ(readAll(reader), records) << blockBytes << " " << blocksCompressing;
        }
    }
}

// Qualities that compress are stored compressed; those that do not, as they are, so that a run of
// records never takes more than its bases and qualities and a few bytes a block.
TEST(SortedRuns, QualitiesAreStoredCompressedWhereThatIsSmaller) {
    RunDir dir;
    std::mt19937 random(150);
    for (const bool compressible : {true, false}) {
        std::vector<std::string> records;
        for (int i = 0; i < 2000; ++i) {
            std::string bases(150, 'A');
            std::string qualities(150, 'F');
            for (std::size_t j = 0; j < bases.size(); ++j) {
                bases[j] = "ACGT"[random() % 4];
                qualities[j] = compressible ? (j < 100 ? 'F' : ':') : static_cast<char>(random());
            }
            records.push_back(bases + qualities);
        }
        std::sort(records.begin(), records.end());
        SortedRun run = writeRun(records, dir.path(), 1 << 16, withQualities);
        const std::uint64_t packedBases = records.size() * (1 + 2 + 150 / 4 + 1);
        const std::uint64_t qualities = records.size() * 150;
        if (compressible) {
            EXPECT_LT(run.bytes, packedBases + qualities / 10);
        } else {
            EXPECT_LE(run.bytes, packedBases + qualities + 64 * (run.bytes / (1 << 15) + 1));
        }
        RunReader reader(std::move(run), dir.path());
        EXPECT_EQ(readAll(reader), records) << compressible;
    }
}

TEST(SortedRuns, RunFilesHaveNoNameInTheTempDir) {
    RunDir dir;
    const SortedRun run = writeRun({"ACGT", "GATTACA"}, dir.path(), 4096);
    ASSERT_GE(run.file.fd(), 0);
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path() + "')\"").c_str()), 0);
}

std::string readFailure(SortedRun run, const std::string& dir) {
    try {
        RunReader reader(std::move(run), dir);
        readAll(reader);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Each byte of the run that `write` makes, flipped in its lowest and its highest bit, makes
// reading the run fail as damaged.
template <typename WriteRun>
void expectEveryChangedByteFails(std::uint64_t size, const std::string& dir, WriteRun write) {
    const std::string prefix = "damaged sorted reads in '" + dir + "': ";
    for (std::uint64_t at = 0; at < size; ++at) {
        for (const unsigned char flip : {0x01, 0x80}) {
            SortedRun run = write();
            unsigned char byte = 0;
            ASSERT_EQ(pread(run.file.fd(), &byte, 1, static_cast<off_t>(at)), 1);
            byte ^= flip;
            ASSERT_EQ(pwrite(run.file.fd(), &byte, 1, static_cast<off_t>(at)), 1);
            const std::string message = readFailure(std::move(run), dir);
            EXPECT_EQ(message.substr(0, prefix.size()), prefix)
                << "byte " << at << " ^ " << int(flip) << ": '" << message << "'";
        }
    }
}

TEST(SortedRuns, AnyChangedByteOfARunIsAnError) {
    // Three blocks, so that damage in the middle of the run is seen too.
    const std::vector<std::string> reads = {"AAAAAAAACCCC", "AAAAAAAACCCCN", "ACGTAC", "GGGG",
                                            std::string("T\0\xff", 3)};
    RunDir dir;
    const std::uint64_t size = writeRun(reads, dir.path(), 4).bytes;
    ASSERT_GT(size, 3 * 24u);
    expectEveryChangedByteFails(size, dir.path(), [&] { return writeRun(reads, dir.path(), 4); });
}

TEST(SortedRuns, AnyChangedByteOfARunOfRecordsIsAnError) {
    // Qualities that compress in one block, stored as they are in the others.
    const std::vector<std::string> records = {std::string(40, 'A') + std::string(40, 'F'),
                                              "AAAAAAAAC#FFFFFFFF", "ACGT\x01\x7f\x01\x7f",
                                              "GGGGIIII"};
    RunDir dir;
    for (const std::size_t blocksCompressing : {1, 3}) {
        SortedRun whole = writeRun(records, dir.path(), 8, withQualities, blocksCompressing);
        const std::uint64_t size = whole.bytes;
        RunReader intact(std::move(whole), dir.path());
        ASSERT_EQ(readAll(intact), records);
        expectEveryChangedByteFails(size, dir.path(), [&] {
            return writeRun(records, dir.path(), 8, withQualities, blocksCompressing);
        });
    }
}

TEST(SortedRuns, ARunCutShortIsAnError) {
    const std::vector<std::string> reads = {"AAAA", "CCCCN", "GGGGGGGG", "TTTT"};
    RunDir dir;
    const std::string prefix = "damaged sorted reads in '" + dir.path() + "': ";
    const std::uint64_t size = writeRun(reads, dir.path(), 8).bytes;
    for (std::uint64_t length = 0; length < size; ++length) {
        SortedRun run = writeRun(reads, dir.path(), 8);
        ASSERT_EQ(ftruncate(run.file.fd(), static_cast<off_t>(length)), 0);
        EXPECT_EQ(readFailure(std::move(run), dir.path()), prefix + "a block is cut short")
            << length;
    }
}

TEST(SortedRuns, AFailingReadNamesTheTempDirAndTheSystemsReason) {
    RunDir dir;
    SortedRun run = writeRun({"ACGT"}, dir.path(), 4096);
    // A descriptor open for writing only in place of the run's: every read of it fails.
    const int writeOnly = open("/dev/null", O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    ASSERT_EQ(dup2(writeOnly, run.file.fd()), run.file.fd());
    close(writeOnly);
    EXPECT_EQ(readFailure(std::move(run), dir.path()),
              "Can't read sorted reads from '" + dir.path() + "': Bad file descriptor");
}

TEST(SortedRuns, AMissingTempDirIsAnErrorNamingIt) {
    RunDir dir;
    const std::string missing = dir.path() + "/missing";
    try {
        RunWriter writer(missing, 4096);
        ADD_FAILURE() << "a run was created in a missing directory";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Can't write sorted reads to '" + missing + "': No such file or directory");
    }
}

std::string writeTemporary(const std::string& bytes) {
    char pattern[] = "/tmp/cc-runs-input-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    std::ofstream(pattern, std::ios::binary) << bytes;
    return pattern;
}

// A FASTA file of reads of up to 60 bases, with repeats among them, and their read set.
struct ReadFile {
    std::vector<std::string> reads;
    std::vector<std::string> expected; // the sorted canonical reads
    std::string path;
};

ReadFile repeatingReads(int count) {
    std::mt19937 random(7);
    std::vector<std::string> reads;
    std::string fasta;
    for (int i = 0; i < count; ++i) {
        std::string read;
        const std::size_t n = random() % 60;
        for (std::size_t j = 0; j < n; ++j) {
            read += "ACGTN"[random() % (i % 7 == 0 ? 5 : 4)];
        }
        // Repeats, some of them flipped, so that equal reads meet across runs.
        if (i % 5 == 0 && !reads.empty()) {
            read = reads[random() % reads.size()];
        }
        reads.push_back(read);
        fasta += ">r\n" + read + "\n";
    }
    std::vector<std::string> expected;
    for (const auto& read : reads) {
        expected.push_back(canonical::canonicalRead(read));
    }
    std::sort(expected.begin(), expected.end());
    return ReadFile{reads, expected, writeTemporary(fasta)};
}

// Loading within a budget spills runs and merges them in passes; the stream that comes out must
// be the sorted canonical reads whatever the budget, the spill points and the fan-in.
TEST(SortedRuns, ALoadWithinAnyBudgetGivesTheSortedCanonicalReads) {
    const ReadFile file = repeatingReads(3000);
    const std::vector<std::string>& reads = file.reads;
    const std::vector<std::string>& expected = file.expected;
    const std::string& path = file.path;
    RunDir dir;
    // 90,000 bytes leave the last reads in memory beside a run, to be merged with it.
    for (const std::uint64_t budget :
         {std::uint64_t(0), std::uint64_t(1), std::uint64_t(30000), std::uint64_t(90000),
          std::uint64_t(100000), std::uint64_t(1) << 30}) {
        LoadSettings settings = planFile(budget, RecordFields(), 1, openFileLimit());
        settings.tempDir = dir.path();
        ProgressSink progress(true);
        LoadedReadSet readSet =
            loadReadSet(path, settings, LoadControl{progress, StopSignal::never()});
        EXPECT_EQ(readSet.count, reads.size()) << budget;
        EXPECT_EQ(readSet.runs.empty(), budget == (std::uint64_t(1) << 30)) << budget;
        if (budget == 90000) {
            EXPECT_GT(readSet.held.count(), 0u);
        }
        const std::unique_ptr<SortedReadStream> sorted = openSortedReads(readSet, settings);
        EXPECT_EQ(readAll(*sorted), expected) << budget;
    }
    std::remove(path.c_str());
}

// A FASTQ file of distinct 150-base reads, large enough to be read in many pieces, and its
// read set.
ReadFile distinctFastqReads(int count) {
    std::mt19937 random(11);
    ReadFile file;
    std::string fastq;
    for (int i = 0; i < count; ++i) {
        std::string read(150, 'A');
        for (char& base : read) {
            base = "ACGT"[random() % 4];
        }
        fastq += "@r\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
        file.expected.push_back(canonical::canonicalRead(read));
        file.reads.push_back(std::move(read));
    }
    std::sort(file.expected.begin(), file.expected.end());
    file.path = writeTemporary(fastq);
    return file;
}

// A file that is bound to outgrow its share is loaded in halves from the start: its first run
// holds a half like every other, where filling the whole share first would make it twice as
// large, written while the parser waited. A file that fits its share, even barely, writes no
// run. The reads that come out are the same either way.
TEST(SortedRuns, AFileBoundToOutgrowItsShareGoesInHalvesFromTheStart) {
    const ReadFile file = distinctFastqReads(120000);
    RunDir dir;
    LoadSettings settings = planFile(std::uint64_t(1) << 30, RecordFields(), 2, openFileLimit());
    settings.tempDir = dir.path();
    ProgressSink progress(true);
    const std::uint64_t wholeBytes =
        loadReadSet(file.path, settings, LoadControl{progress, StopSignal::never()}).held.bytes();
    struct Case {
        double share; // of the bytes that all the reads take held
        bool halves;
    };
    for (const Case c : {Case{0.2, true}, Case{1.05, false}}) {
        LoadSettings limited = settings;
        limited.sizes.heldLimit = static_cast<std::uint64_t>(c.share * double(wholeBytes));
        limited.sizes.leastHalfBytes = 1 << 16;
        LoadedReadSet readSet =
            loadReadSet(file.path, limited, LoadControl{progress, StopSignal::never()});
        EXPECT_EQ(readSet.count, file.reads.size()) << c.share;
        if (c.halves) {
            ASSERT_GE(readSet.runs.size(), 3u) << c.share;
            EXPECT_EQ(readSet.runs[0].level, 0u);
            EXPECT_LT(double(readSet.runs[0].reads), 1.25 * double(readSet.runs[1].reads));
        } else {
            EXPECT_TRUE(readSet.runs.empty()) << c.share;
        }
        const std::unique_ptr<SortedReadStream> sorted = openSortedReads(readSet, limited);
        EXPECT_EQ(readAll(*sorted), file.expected) << c.share;
    }
    std::remove(file.path.c_str());
}

// A load that shares the process's memory with another one holds no more than the ceiling that
// the other has lowered on finding memory short, however large its own budget: it writes runs
// at the ceiling, and the reads that come out are the same.
TEST(SortedRuns, ALoadHoldsNoMoreThanALoweredCeiling) {
    const ReadFile file = repeatingReads(60000);
    RunDir dir;
    LoadSettings settings = planFile(UINT64_MAX, RecordFields(), 1, openFileLimit());
    settings.tempDir = dir.path();
    for (const std::uint64_t ceilingBytes : {std::uint64_t(4096), std::uint64_t(256) << 10}) {
        HeldReadsCeiling ceiling;
        ceiling.lower(ceilingBytes);
        ProgressSink progress(true);
        LoadedReadSet readSet = loadReadSet(
            file.path, settings, LoadControl{progress, StopSignal::never(), false, &ceiling});
        EXPECT_EQ(readSet.count, file.reads.size()) << ceilingBytes;
        EXPECT_FALSE(readSet.runs.empty()) << ceilingBytes;
        std::uint64_t inRuns = 0;
        for (const SortedRun& run : readSet.runs) {
            inRuns += run.reads;
        }
        EXPECT_EQ(inRuns + readSet.held.count(), file.reads.size()) << ceilingBytes;
        EXPECT_LE(readSet.held.bytes(), ceilingBytes) << ceilingBytes;
        const std::unique_ptr<SortedReadStream> sorted = openSortedReads(readSet, settings);
        EXPECT_EQ(readAll(*sorted), file.expected) << ceilingBytes;
    }
    std::remove(file.path.c_str());
}

} // namespace
