// The longest read a file may hold: a longer one is refused, naming the file and the record, as
// soon as the reader has seen that much of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"

namespace {

std::string writeTemporary(const std::string& bytes) {
    char pattern[] = "/tmp/cc-limits-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    std::ofstream(pattern, std::ios::binary) << bytes;
    return pattern;
}

// The reads of the file, or the message it was refused with.
std::string readsOrFailure(const std::string& path, std::uint64_t longestRead) {
    InputSettings settings;
    settings.longestRead = longestRead;
    try {
        std::unique_ptr<ReadBatches> batches = openReadFile(path, settings);
        std::string reads;
        RecordBatch batch;
        while (batches->next(batch)) {
            for (const std::string_view read : batch.reads) {
                reads += std::string(read) + ",";
            }
        }
        batches->finish();
        return reads;
    } catch (const std::length_error& error) {
        return error.what();
    }
}

TEST(ReadFileLimits, AReadLongerThanTheLongestIsRefusedWithItsRecord) {
    struct Case {
        const char* name;
        std::string text;
        std::string outcome; // the reads, or the message before the file's name
    };
    const std::vector<Case> cases = {
        {"FASTA, up to the longest", ">a\nACGTACG\n>b\nAC\nGTA\r\nCG\r\n", "ACGTACG,ACGTACG,"},
        {"FASTA, one line", ">a\nACG\n>b\nACGTACGT\n", "a read of 8 bytes or more: record 2 in "},
        {"FASTA, wrapped", ">a\nACG\n>b\nACGT\nACGT\n>c\nA\n",
         "a read of 8 bytes or more: record 2 in "},
        {"FASTQ, wrapped", "@a\nACGTA\nCGT\n+\nIIIIIIII\n",
         "a read of 8 bytes or more: record 1 in "},
    };
    for (const auto& c : cases) {
        const std::string path = writeTemporary(c.text);
        const std::string outcome = readsOrFailure(path, 7);
        std::remove(path.c_str());
        const bool refused = c.outcome.back() == ' ';
        EXPECT_EQ(outcome, refused ? c.outcome + "'" + path + "'" : c.outcome) << c.name;
    }
}

} // namespace
