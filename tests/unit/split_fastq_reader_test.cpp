// A plain FASTQ file parsed in parts on several threads gives what one reader over the whole file
// gives: the same reads in the same order, and the same error with the same record number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/SplitFastqReader.hpp"

namespace {

std::string writeTemporary(const std::string& bytes) {
    char pattern[] = "/tmp/cc-split-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    std::ofstream(pattern, std::ios::binary) << bytes;
    return pattern;
}

std::string bases(std::mt19937_64& random, std::size_t n) {
    std::string read(n, 'A');
    for (char& base : read) {
        base = "ACGT"[random() % 4];
    }
    return read;
}

// Enough four-line records of 100 bases for a file of several parts; `record(i, read)` writes
// the i-th.
std::string records(std::size_t count,
                    const std::function<std::string(std::size_t, const std::string&)>& record) {
    std::mt19937_64 random(7);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += record(i, bases(random, 100));
    }
    return text;
}

std::string plainRecord(std::size_t i, const std::string& read) {
    return "@r" + std::to_string(i) + "\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
}

// What the reader hands on: every read in order, as in the file (the batches that say they are
// in the read form are turned back), then the error, if any.
struct Outcome {
    std::string reads;
    std::string error;
    bool split = false;
};

void reverseForm(std::string_view read, char* to) {
    std::reverse_copy(read.begin(), read.end(), to);
}

Outcome readAll(const std::string& path, bool inParts, std::uint64_t longestRead = 0xFFFFFFFF) {
    InputSettings settings;
    settings.threads = inParts ? 8 : 1;
    settings.parsingMemory = inParts ? std::uint64_t(64) << 20 : 0;
    settings.readForm = reverseForm;
    settings.longestRead = longestRead;
    Outcome outcome;
    try {
        std::unique_ptr<ReadBatches> batches = openReadFile(path, settings);
        outcome.split = dynamic_cast<SplitFastqReader*>(batches.get()) != nullptr;
        std::vector<std::string_view> batch;
        std::vector<std::string_view> qualities;
        while (batches->next(batch, qualities)) {
            for (const std::string_view read : batch) {
                std::string asInFile(read);
                if (batches->inReadForm()) {
                    std::reverse(asInFile.begin(), asInFile.end());
                }
                outcome.reads += asInFile + ",";
            }
        }
        batches->finish();
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

TEST(SplitFastqReader, PartsGiveTheReadsAndErrorsOfOneReader) {
    constexpr std::size_t count = 6000; // about 1.3 MB: parts of 256 KiB
    struct Case {
        const char* name;
        std::string text;
        bool split;        // the file is parsed in parts
        const char* error; // the start of the message, if reading fails
    };
    // Records of 256 bytes: every part's nominal start is a record start.
    auto edgeRecord = [](std::size_t i, const std::string& read) {
        std::string header = "@e" + std::to_string(i);
        header.resize(51, 'x');
        return header + "\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
    };
    // Quality lines that begin like headers and separators.
    auto trickyQualities = [](std::size_t i, const std::string& read) {
        const std::string qualities =
            (i % 2 == 0 ? "@" : "+") + std::string(read.size() - 1, i % 3 == 0 ? '@' : 'I');
        return "@q" + std::to_string(i) + "\n" + read + "\n+\n" + qualities + "\n";
    };
    auto crlf = [](std::size_t i, const std::string& read) {
        return "@c" + std::to_string(i) + "\r\n" + read + "\r\n+\r\n" +
               std::string(read.size(), 'I') + "\r\n";
    };
    auto emptyLines = [](std::size_t i, const std::string& read) {
        return (i % 5 == 0 ? std::string("\n\r\n") : std::string()) + plainRecord(i, read);
    };
    auto wrapped = [](std::size_t i, const std::string& read) {
        return "@w" + std::to_string(i) + "\n" + read.substr(0, 60) + "\n" + read.substr(60) +
               "\n+\n" + std::string(read.size(), 'I') + "\n";
    };
    // Wrapped from record 4000 on: the file begins like four-line records.
    auto wrappedLater = [&](std::size_t i, const std::string& read) {
        return i < 4000 ? plainRecord(i, read) : wrapped(i, read);
    };
    auto malformedAt = [](std::size_t bad) {
        return [bad](std::size_t i, const std::string& read) {
            return plainRecord(i, read).substr(0, i == bad ? 50 : std::string::npos);
        };
    };
    std::string cutOff = records(count, plainRecord);
    cutOff.resize(cutOff.size() - 30);
    const std::vector<Case> cases = {
        {"four-line records", records(count, plainRecord), true, nullptr},
        {"records at the parts' edges", records(count, edgeRecord), true, nullptr},
        {"qualities beginning with @ and +", records(count, trickyQualities), true, nullptr},
        {"CRLF line ends", records(count, crlf), true, nullptr},
        {"empty lines between records", records(count, emptyLines), true, nullptr},
        {"wrapped records", records(count, wrapped), false, nullptr},
        {"wrapped records after four-line ones", records(count, wrappedLater), true, nullptr},
        {"a malformed record in a later part", records(count, malformedAt(4321)), true,
         "malformed record 4322 in "},
        {"two malformed records", records(count, malformedAt(3000)) + "@x\nAC\n+\n", true,
         "malformed record 3001 in "},
        {"the last record cut off", cutOff, true, "malformed record 6000 in "},
        {"a small file", records(100, plainRecord), false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = writeTemporary(c.text);
        const Outcome one = readAll(path, false);
        const Outcome parts = readAll(path, true);
        std::remove(path.c_str());
        EXPECT_FALSE(one.split) << c.name;
        EXPECT_EQ(parts.split, c.split) << c.name;
        EXPECT_EQ(parts.error, one.error) << c.name;
        if (c.error == nullptr) {
            // Where reading fails, the reads handed on before are of no account.
            EXPECT_TRUE(parts.reads == one.reads) << c.name << ": " << parts.reads.size()
                                                  << " bytes of reads, not " << one.reads.size();
            EXPECT_EQ(one.error, "") << c.name;
            EXPECT_EQ(std::count(one.reads.begin(), one.reads.end(), ','),
                      c.text.size() > 100000 ? 6000 : 100)
                << c.name;
        } else {
            EXPECT_EQ(one.error.rfind(c.error, 0), 0u) << c.name << ": " << one.error;
        }
    }
}

TEST(SplitFastqReader, AReadTooLongInALaterPartIsRefusedWithItsRecord) {
    auto longerRead = [](std::size_t i, const std::string& read) {
        return plainRecord(i, i == 5000 ? read + "ACGT" : read);
    };
    const std::string path = writeTemporary(records(6000, longerRead));
    const Outcome one = readAll(path, false, 100);
    const Outcome parts = readAll(path, true, 100);
    std::remove(path.c_str());
    EXPECT_TRUE(parts.split);
    EXPECT_EQ(one.error, "a read of 101 bytes or more: record 5001 in '" + path + "'");
    EXPECT_EQ(parts.error, one.error);
}

} // namespace
