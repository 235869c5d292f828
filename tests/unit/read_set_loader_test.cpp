#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

#include "driver/ProcessSetup.hpp"
#include "driver/RunPlan.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/ReadSetLoader.hpp"

namespace {

// No budget: every read is held.
LoadSettings wholeFile() {
    return planFile(UINT64_MAX, RecordFields(), 1, openFileLimit());
}

// mkstemp creates the file and writes its name into pattern. The unnamed stream is destroyed at
// the end of its statement, so the bytes are flushed before the path is returned; removing the
// file is left to the caller.
std::string writeTemporary(const std::string& bytes) {
    char pattern[] = "/tmp/cc-loader-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    std::ofstream(pattern, std::ios::binary) << bytes;
    return pattern;
}

// Reads that share long prefixes, end early, or hold NUL and high bytes, so that the sort has to
// look past its leading words and treat a read's end apart from a NUL byte.
std::vector<std::string> awkwardReads(std::size_t count) {
    // The fixed seed gives the same reads on each run, so a failure can be repeated.
    std::mt19937 random(3);
    const std::string prefix = "AAAAAAAAAAAAAAAACCCC";
    // The explicit length 7 keeps the NUL and the byte after it, where a plain literal would end
    // at the NUL.
    const std::string letters = std::string("ACGTN\0\xff", 7);
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < count; ++i) {
        // Takes 0 to 20 letters of the prefix, to which up to 5 more are added, so reads have 0 to
        // 25 bytes.
        std::string read = prefix.substr(0, random() % (prefix.size() + 1));
        const std::size_t extra = random() % 6;
        for (std::size_t j = 0; j < extra; ++j) {
            read += letters[random() % letters.size()];
        }
        reads.push_back(read);
    }
    return reads;
}

TEST(ReadSetLoader, ReadSetIsTheSortedCanonicalReads) {
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(50000)}) {
        const std::vector<std::string> reads = awkwardReads(count);
        std::string fasta;
        std::vector<std::string> expected;
        for (const auto& read : reads) {
            fasta += ">r\n" + read + "\n";
            expected.push_back(canonical::canonicalRead(read));
        }
        std::sort(expected.begin(), expected.end());
        const std::string path = writeTemporary(fasta);
        testing::internal::CaptureStderr();
        const std::vector<std::string> readSet = parseReadFile(path, wholeFile());
        testing::internal::GetCapturedStderr();
        std::remove(path.c_str());
        EXPECT_EQ(readSet, expected) << count;
    }
}

// The reads of a load under the given control, in the order the comparison takes them.
std::vector<std::string> loadedReads(const std::string& path, LoadControl control,
                                     const LoadSettings& settings = wholeFile()) {
    LoadedReadSet readSet = loadReadSet(path, settings, control);
    const std::unique_ptr<SortedReadStream> sorted = openSortedReads(readSet, settings);
    std::vector<std::string> reads;
    std::string_view read;
    while (sorted->next(read)) {
        reads.emplace_back(read);
    }
    return reads;
}

TEST(ReadSetLoader, HeldBackProgressComesOutWhenReleased) {
    const std::string path = writeTemporary(">a\nACGT\n>b\nTTTT\n");
    ProgressSink sink(true);
    testing::internal::CaptureStderr();
    const std::vector<std::string> readSet =
        loadedReads(path, LoadControl{sink, StopSignal::never()});
    const std::string before = testing::internal::GetCapturedStderr();
    // The second capture starts before the release, so the held text and the later write land in
    // it, in that order.
    testing::internal::CaptureStderr();
    sink.release();
    sink.write("after");
    const std::string after = testing::internal::GetCapturedStderr();
    std::remove(path.c_str());
    // TTTT is held as its reverse complement AAAA, which therefore comes before ACGT.
    EXPECT_EQ(readSet, (std::vector<std::string>{"AAAA", "ACGT"}));
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "\r\rprocessed 1 readssorting the reads\nafter");
}

// The reads of the file, or the message that loading it failed with.
std::string loadOutcome(const std::string& path, bool readAhead) {
    ProgressSink progress;
    LoadSettings settings = wholeFile();
    settings.input.readAhead = readAhead;
    try {
        std::string outcome;
        for (const std::string& read :
             loadedReads(path, LoadControl{progress, StopSignal::never()}, settings)) {
            outcome += read + "\n";
        }
        return outcome;
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// Read on the parser's thread, block by block as it asks, a file gives what it gives when read
// ahead: the same reads across many blocks and compressed members, the same failures.
TEST(ReadSetLoader, ReadingWithoutReadAheadGivesTheSameOutcome) {
    std::string fastq;
    std::mt19937 random(5);
    for (int i = 0; i < 40000; ++i) {
        std::string read(20 + random() % 60, 'A');
        for (char& base : read) {
            base = "ACGT"[random() % 4];
        }
        fastq += "@r\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
    }
    const std::string plain = writeTemporary(fastq);
    const std::string gzip = plain + ".gz";
    const std::string members = plain + ".members.gz";
    const std::string truncated = plain + ".truncated.gz";
    const std::string bzip2 = plain + ".bz2";
    const std::string empty = writeTemporary("");
    // The members file is the same gzip data twice, so it holds 80000 reads. Cutting 20 bytes
    // removes the 8-byte gzip trailer and some compressed data before it. The && chain makes any
    // failed step show in the exit status.
    const std::string command = "gzip -c " + plain + " > " + gzip + " && cat " + gzip + " " + gzip +
                                " > " + members + " && head -c -20 " + gzip + " > " + truncated +
                                " && bzip2 -c " + plain + " > " + bzip2;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string reads = loadOutcome(plain, true);
    // Pins down the outcome with read-ahead first; otherwise two loads that failed alike would
    // pass the comparison below.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), '\n'), 40000);
    EXPECT_EQ(loadOutcome(truncated, true).rfind("error: truncated gzip data", 0), 0u);
    for (const std::string& path : {plain, gzip, members, truncated, bzip2, empty}) {
        EXPECT_EQ(loadOutcome(path, false), loadOutcome(path, true)) << path;
        std::remove(path.c_str());
    }
}

} // namespace
