// A FASTQ file, plain or in BGZF blocks, parsed in parts on several threads gives what one reader
// over the whole file gives: the same reads, with their qualities where they are wanted, in the
// same order, and the same error with the same record number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include <htslib/bgzf.h>

#include "driver/RunPlan.hpp"
#include "input/BgzfBlocks.hpp"
#include "input/FastqRecordStarts.hpp"
#include "input/FileText.hpp"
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

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

// Qualities of the i-th record, unlike those of its neighbours, so that a quality string handed
// on with another read shows; none begins a line like a header or a separator.
std::string qualitiesOf(std::size_t i, std::size_t n) {
    std::string qualities(n, 'I');
    for (std::size_t j = 0; j < n; ++j) {
        qualities[j] = static_cast<char>('A' + (i * 7 + j) % 30);
    }
    return qualities;
}

std::string plainRecord(std::size_t i, const std::string& read) {
    return "@r" + std::to_string(i) + "\n" + read + "\n+\n" + qualitiesOf(i, read.size()) + "\n";
}

// What the reader hands on: every read in order, each with its qualities where they are wanted,
// as in the file (the batches that say they are in the read form are turned back), then the
// error, if any.
struct Outcome {
    std::string reads;
    std::string error;
    bool split = false;
    std::uint64_t bases = 0;
    std::uint64_t mostBases = 0; // as the reader foretold them
};

void reverseForm(std::string_view read, char* to) {
    std::reverse_copy(read.begin(), read.end(), to);
}

// Bases and qualities trade places, so that a record handed on as it stands is told apart.
void swappedForm(std::string_view read, std::string_view quality, char* bases, char* qualities) {
    std::memcpy(bases, quality.data(), quality.size());
    std::memcpy(qualities, read.data(), read.size());
}

Outcome readAll(const std::string& path, bool inParts, bool qualities = false,
                std::uint64_t longestRead = 0xFFFFFFFF) {
    InputSettings settings;
    settings.parsers = inParts ? 4 : 0;
    settings.parsingMemory = inParts ? std::uint64_t(64) << 20 : 0;
    settings.bgzfTableBytes = inParts ? std::uint64_t(32) << 20 : 0;
    settings.parts = PartSizes{256 << 10, 2 << 20, 4, qualities ? 4u : 3u};
    settings.readForm = reverseForm;
    settings.recordForm = swappedForm;
    settings.fields.qualities = qualities;
    settings.longestRead = longestRead;
    Outcome outcome;
    try {
        RecognisedInput input = recogniseInput(path);
        settings.reading = planReading(input.shape, settings);
        std::unique_ptr<ReadBatches> batches = openReadFile(std::move(input), settings);
        outcome.split = dynamic_cast<SplitFastqReader*>(batches.get()) != nullptr;
        outcome.mostBases = batches->mostBases();
        RecordBatch batch;
        while (batches->next(batch)) {
            EXPECT_EQ(batch.qualities.size(), qualities ? batch.size() : 0u);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                std::string read(batch.reads[i]);
                outcome.bases += read.size();
                std::string quality(qualities ? batch.qualities[i] : std::string_view());
                EXPECT_EQ(quality.size(), qualities ? read.size() : 0u);
                if (batches->inReadForm() && qualities) {
                    std::swap(read, quality);
                } else if (batches->inReadForm()) {
                    std::reverse(read.begin(), read.end());
                }
                outcome.reads += read + " " + quality + "\n";
            }
        }
        batches->finish();
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

struct FileCase {
    const char* name;
    std::string bytes;
    bool split;                  // the file is parsed in parts
    const char* error;           // the start of the message, if reading fails
    bool fasta = false;          // no qualities: with them, an error
    const char* fault = nullptr; // the end of the message, where the line is known
};

// The file read in parts gives what one reader gives, with and without qualities: `reads` reads,
// or the error.
void expectTheOutcomeOfOneReader(const FileCase& c, std::size_t reads) {
    const std::string path = writeTemporary(c.bytes);
    for (const bool qualities : {false, true}) {
        const std::string name = std::string(c.name) + (qualities ? ", with qualities" : "");
        const Outcome one = readAll(path, false, qualities);
        const Outcome parts = readAll(path, true, qualities);
        EXPECT_FALSE(one.split) << name;
        EXPECT_EQ(parts.split, c.split) << name;
        EXPECT_EQ(parts.error, one.error) << name;
        if (c.fasta && qualities) {
            EXPECT_EQ(one.error.rfind("FASTA record 1 in ", 0), 0u) << name << ": " << one.error;
        } else if (c.error == nullptr) {
            // Where reading fails, the reads handed on before are of no account.
            EXPECT_TRUE(parts.reads == one.reads) << name << ": " << parts.reads.size()
                                                  << " bytes of reads, not " << one.reads.size();
            EXPECT_EQ(one.error, "") << name;
            // The held reads are made room for from what the reader foretells.
            EXPECT_GE(parts.mostBases, parts.split ? parts.bases : 0) << name;
            EXPECT_EQ(std::size_t(std::count(one.reads.begin(), one.reads.end(), '\n')), reads)
                << name;
        } else {
            EXPECT_EQ(one.error.rfind(c.error, 0), 0u) << name << ": " << one.error;
            if (c.fault != nullptr) {
                const std::string fault = c.fault;
                EXPECT_TRUE(
                    one.error.size() >= fault.size() &&
                    one.error.compare(one.error.size() - fault.size(), fault.size(), fault) == 0)
                    << name << ": " << one.error;
            }
        }
    }
    std::remove(path.c_str());
}

TEST(SplitFastqReader, PartsGiveTheReadsAndErrorsOfOneReader) {
    constexpr std::size_t count = 6000; // about 1.3 MB: parts of 256 KiB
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
               "\n+\n" + qualitiesOf(i, read.size()) + "\n";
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
    // After empty lines, which count as lines, a header that lost its '@'.
    auto emptyLinesThenNoHeaderAt = [emptyLines](std::size_t bad) {
        return [bad, emptyLines](std::size_t i, const std::string& read) {
            std::string record = emptyLines(i, read);
            if (i == bad) {
                record[0] = 'x';
            }
            return record;
        };
    };
    // A quality line one byte longer than its read: malformed with and without qualities.
    auto longQualitiesAt = [](std::size_t bad) {
        return [bad](std::size_t i, const std::string& read) {
            return "@r" + std::to_string(i) + "\n" + read + "\n+\n" +
                   std::string(read.size() + (i == bad ? 1 : 0), 'I') + "\n";
        };
    };
    // Records of 256 bytes whose quality lines begin with '@', moved by empty lines before the
    // first so that every part's nominal start is the start of a quality line.
    auto atQualities = [](std::size_t i, const std::string& read) {
        std::string header = "@a" + std::to_string(i);
        header.resize(51, 'x');
        return header + "\n" + read + "\n+\n@" + std::string(read.size() - 1, 'I') + "\n";
    };
    const std::size_t qualityLineAt = 52 + 101 + 2;
    const std::string qualitiesAtEdges =
        std::string(256 - qualityLineAt, '\n') + records(count, atQualities);
    std::string cutOff = records(count, plainRecord);
    cutOff.resize(cutOff.size() - 30);
    const std::vector<FileCase> cases = {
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
        {"a quality line too long in a later part", records(count, longQualitiesAt(4321)), true,
         "malformed record 4322 in "},
        {"quality lines beginning with @ at the parts' edges", qualitiesAtEdges, true, nullptr},
        // 4321 records of four lines before it, and two empty lines before every fifth.
        {"a header without '@' after empty lines in a later part",
         records(count, emptyLinesThenNoHeaderAt(4321)), true, "malformed record 4322 in ", false,
         "': line 19015: the header does not begin with '@'"},
    };
    for (const FileCase& c : cases) {
        expectTheOutcomeOfOneReader(c, c.bytes.size() > 100000 ? 6000 : 100);
    }
}

TEST(SplitFastqReader, OneReaderTakesOverFromAPartThatEndsWhereNoRecordStarts) {
    // Records of 8 bases, more to a part than a batch holds, and at each part's nominal start
    // (parts of 256 KiB) a record whose wrapped quality lines look like a record of four lines
    // of their own: the part before ends there without a whole record, after two batches of its
    // reads were handed on, and one reader reads the file again from that part's start.
    constexpr std::size_t partBytes = std::size_t(256) << 10;
    const std::string fake = "@f\nACGTACGT\n+\n@x\nAC\n+I\nII\n";
    std::mt19937_64 random(11);
    std::string text;
    for (std::size_t i = 0; text.size() < 5 * partBytes; ++i) {
        const std::string record =
            "@s" + std::to_string(i) + "\n" + bases(random, 8) + "\n+\n" + qualitiesOf(i, 8) + "\n";
        const std::size_t boundary = (text.size() / partBytes + 1) * partBytes;
        if (text.size() + record.size() + fake.size() > boundary) {
            text.resize(boundary - 5, '\n');
            text += fake;
        } else {
            text += record;
        }
    }
    const std::string path = writeTemporary(text);
    for (const bool qualities : {false, true}) {
        const Outcome one = readAll(path, false, qualities);
        const Outcome parts = readAll(path, true, qualities);
        EXPECT_TRUE(parts.split) << qualities;
        EXPECT_EQ(one.error, "") << qualities;
        EXPECT_EQ(parts.error, "") << qualities;
        EXPECT_GT(std::count(one.reads.begin(), one.reads.end(), '\n'), 40000) << qualities;
        EXPECT_TRUE(parts.reads == one.reads) << qualities << ": " << parts.reads.size()
                                              << " bytes of reads, not " << one.reads.size();
    }
    std::remove(path.c_str());
}

TEST(SplitFastqReader, AReadTooLongInALaterPartIsRefusedWithItsRecord) {
    auto longerRead = [](std::size_t i, const std::string& read) {
        return plainRecord(i, i == 5000 ? read + "ACGT" : read);
    };
    const std::string path = writeTemporary(records(6000, longerRead));
    const Outcome one = readAll(path, false, false, 100);
    const Outcome parts = readAll(path, true, false, 100);
    std::remove(path.c_str());
    EXPECT_TRUE(parts.split);
    EXPECT_EQ(one.error, "a read of 101 bytes or more: record 5001 in '" + path + "'");
    EXPECT_EQ(parts.error, one.error);
}

// The BGZF file of `text` as htslib writes it, each of `pieces` (cuts in the text) ending a block,
// and with its end-of-file block.
std::string bgzfBytes(const std::string& text, const std::vector<std::size_t>& cuts = {},
                      const char* mode = "w6") {
    const std::string path = writeTemporary("");
    BGZF* file = bgzf_open(path.c_str(), mode);
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (const std::size_t end : ends) {
        EXPECT_EQ(bgzf_write(file, text.data() + from, end - from), ssize_t(end - from));
        EXPECT_EQ(bgzf_flush(file), 0);
        from = end;
    }
    EXPECT_EQ(bgzf_close(file), 0);
    std::string bytes = readFileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

std::string gzipBytes(const std::string& text) {
    const std::string path = writeTemporary(text);
    EXPECT_EQ(std::system(("gzip -n -f " + path).c_str()), 0);
    std::string bytes = readFileBytes(path + ".gz");
    std::remove((path + ".gz").c_str());
    return bytes;
}

TEST(SplitFastqReader, BgzfPartsGiveTheReadsAndErrorsOfOneReader) {
    constexpr std::size_t count = 6000;
    const std::string text = records(count, plainRecord);
    const std::size_t half = text.find("@r3000\n");
    // Every block ends where a record does.
    std::vector<std::size_t> recordEdges;
    for (std::size_t at = text.find("@r", 1); at != std::string::npos;
         at = text.find("@r", at + 1)) {
        if (recordEdges.empty() || at - recordEdges.back() > 50000) {
            recordEdges.push_back(at);
        }
    }
    auto malformedAt = [](std::size_t bad) {
        return [bad](std::size_t i, const std::string& read) {
            return plainRecord(i, read).substr(0, i == bad ? 50 : std::string::npos);
        };
    };
    const std::string whole = bgzfBytes(text);
    constexpr std::size_t endBlockBytes = 28;
    std::string damaged = whole;
    // Inside the compressed bytes of a block well into the file.
    damaged[damaged.size() * 3 / 4] ^= 0x55;
    const std::vector<FileCase> cases = {
        {"records across block edges", whole, true, nullptr},
        {"records ending at block edges", bgzfBytes(text, recordEdges), true, nullptr},
        {"an empty block inside", bgzfBytes(text.substr(0, half)) + bgzfBytes(text.substr(half)),
         true, nullptr},
        {"no end-of-file block", whole.substr(0, whole.size() - endBlockBytes), true, nullptr},
        {"FASTA",
         bgzfBytes(records(count,
                           [](std::size_t i, const std::string& read) {
                               return ">f" + std::to_string(i) + "\n" + read + "\n";
                           })),
         false, nullptr, true},
        {"a plain gzip member after the blocks",
         bgzfBytes(text.substr(0, half)) + gzipBytes(text.substr(half)), false, nullptr},
        {"a malformed record in a later block", bgzfBytes(records(count, malformedAt(4321))), true,
         "malformed record 4322 in "},
        {"a damaged later block", damaged, true, "damaged bgzf data in "},
        {"cut short", whole.substr(0, whole.size() - endBlockBytes - 100), false,
         "truncated bgzf data in "},
    };
    for (const FileCase& c : cases) {
        expectTheOutcomeOfOneReader(c, count);
    }
}

// Part starts are looked for in a BGZF file's text where they would be in the plain file, and its
// text read from any offset, in pieces of any size, is the plain file's.
// The blocks found in stretches walked at once are those of one walk through the file, where
// bytes inside blocks read as block headers (stored blocks whose text holds headers) and where
// the file is BGZF only in part.
TEST(BgzfBlocks, StretchesWalkedAtOnceFindTheBlocksOfOneWalk) {
    std::mt19937 random(3);
    std::string bases(2 << 20, 'A');
    for (char& c : bases) {
        c = "ACGT"[random() % 4];
    }
    const std::string compressed = bgzfBytes(bases);
    // A real header, sizes and all, every 5000 bytes of a text stored as it stands.
    std::string withHeaders = bases.substr(0, 1 << 20);
    for (std::size_t at = 0; at + 18 < withHeaders.size(); at += 5000) {
        withHeaders.replace(at, 18, compressed.substr(0, 18));
    }
    const std::string half = bases.substr(0, 1 << 20);
    std::string damaged = compressed;
    const std::size_t middle = damaged.find(compressed.substr(0, 12), damaged.size() / 2);
    damaged[middle + 16] = static_cast<char>(damaged[middle + 16] + 1);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"blocks", compressed},
        {"stored blocks holding headers", bgzfBytes(withHeaders, {}, "w0")},
        {"an empty block inside", bgzfBytes(half) + bgzfBytes(half)},
        {"gzip after the blocks", bgzfBytes(half) + gzipBytes(half)},
        {"cut short", compressed.substr(0, compressed.size() - 100)},
        {"bytes after the end", compressed + "trailing"},
        {"a block's size wrong in the middle", damaged},
    };
    auto same = [](const BgzfBlocks* a, const BgzfBlocks* b) {
        return (a == nullptr) == (b == nullptr) &&
               (a == nullptr || (a->fileStarts == b->fileStarts && a->fileSizes == b->fileSizes &&
                                 a->textStarts == b->textStarts && a->textBytes == b->textBytes));
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = writeTemporary(bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        const std::unique_ptr<BgzfBlocks> one =
            findBgzfBlocks(fd, bytes.size(), 1 << 24, UINT64_MAX, 0);
        EXPECT_EQ(one != nullptr, std::string(name) == "blocks" ||
                                      std::string(name) == "stored blocks holding headers" ||
                                      std::string(name) == "an empty block inside")
            << name;
        for (const std::uint64_t stretch : {std::uint64_t(4096), std::uint64_t(100000)}) {
            const std::unique_ptr<BgzfBlocks> stretches =
                findBgzfBlocks(fd, bytes.size(), 1 << 24, UINT64_MAX, stretch);
            EXPECT_TRUE(same(one.get(), stretches.get())) << name << ", stretches of " << stretch;
        }
        ::close(fd);
        std::remove(path.c_str());
    }
}

TEST(SplitFastqReader, BgzfTextIsReadAndSearchedLikeThePlainFile) {
    const std::string text = records(3000, plainRecord);
    const std::string plainPath = writeTemporary(text);
    const std::string bgzfPath = writeTemporary(bgzfBytes(text));
    const int plainFd = ::open(plainPath.c_str(), O_RDONLY);
    const int bgzfFd = ::open(bgzfPath.c_str(), O_RDONLY);
    const std::size_t fileBytes = readFileBytes(bgzfPath).size();
    const std::unique_ptr<BgzfBlocks> blocks = findBgzfBlocks(bgzfFd, fileBytes, 1 << 20);
    ASSERT_TRUE(blocks);
    // A table larger than it may be is not made: the file is then read as one stream.
    EXPECT_FALSE(findBgzfBlocks(bgzfFd, fileBytes, 2 * sizeof(std::uint64_t)));
    EXPECT_EQ(blocks->textBytes, text.size());
    FileText plain(plainFd, nullptr, plainPath);
    FileText bgzf(bgzfFd, blocks.get(), bgzfPath);
    std::string window;
    for (const std::uint64_t from :
         {std::uint64_t(1), std::uint64_t(65279), std::uint64_t(65280), std::uint64_t(65281),
          std::uint64_t(200000), std::uint64_t(text.size() - 100)}) {
        const std::uint64_t expected =
            fourLineRecordStart(plain, text.size(), from, from + 65536, 65536, window);
        EXPECT_EQ(fourLineRecordStart(bgzf, text.size(), from, from + 65536, 65536, window),
                  expected)
            << from;
        // The first header at or after `from`: no quality line here begins with '@'.
        const std::size_t header = text.find("\n@r", from - 1);
        EXPECT_EQ(expected, header == std::string::npos ? noRecordStart : header + 1) << from;
    }
    // Records longer than the first look at the text: the whole search finds their start.
    const std::string longRecords = records(100, [](std::size_t i, const std::string& read) {
        std::string longRead;
        for (int copy = 0; copy < 60; ++copy) {
            longRead += read;
        }
        return plainRecord(i, longRead);
    });
    const std::string longPath = writeTemporary(longRecords);
    const int longFd = ::open(longPath.c_str(), O_RDONLY);
    FileText longText(longFd, nullptr, longPath);
    for (const std::uint64_t from : {std::uint64_t(1), std::uint64_t(6000), std::uint64_t(100000),
                                     std::uint64_t(longRecords.size() - 100)}) {
        const std::size_t header = longRecords.find("\n@r", from - 1);
        EXPECT_EQ(
            fourLineRecordStart(longText, longRecords.size(), from, from + 65536, 65536, window),
            header == std::string::npos ? noRecordStart : header + 1)
            << from;
    }
    ::close(longFd);
    std::remove(longPath.c_str());
    std::string read;
    std::vector<char> piece(70000);
    for (std::size_t at = 0, step = 1; at < text.size(); step = step * 7 % 69997 + 1) {
        const std::size_t got = bgzf.read(at, piece.data(), step);
        ASSERT_GT(got, 0u) << at;
        read.append(piece.data(), got);
        at += got;
    }
    EXPECT_TRUE(read == text);
    EXPECT_EQ(bgzf.read(text.size(), piece.data(), piece.size()), 0u);
    ::close(plainFd);
    ::close(bgzfFd);
    std::remove(plainPath.c_str());
    std::remove(bgzfPath.c_str());
}

} // namespace
