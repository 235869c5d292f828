// One gzip member inflated in chunks on several threads gives isa-l's text byte for byte, or
// says it is in doubt, having handed on only text that isa-l's begins with; a file read through
// it gives the reads of the file inflated as one stream, or its error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "input/Crc32Combine.hpp"
#include "input/Decompressors.hpp"
#include "input/ParallelGzipText.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"

namespace {

constexpr std::uint64_t testChunkBytes = 64 * 1024;

std::string fastq(std::size_t records, unsigned seed = 1) {
    std::mt19937_64 random(seed);
    std::string text;
    for (std::size_t i = 0; i < records; ++i) {
        text += "@read" + std::to_string(i) + " 1:N:0:ACGT\n";
        std::string bases(100 + random() % 50, 'A');
        for (char& base : bases) {
            base = "ACGT"[random() % 4];
        }
        text += bases + "\n+\n" + std::string(bases.size(), "FF:,"[random() % 4]) + "\n";
    }
    return text;
}

// Compressed by zlib, which writes the blocks a gzip of that level writes; `level(offset)` may
// switch the level for the text from `offset` on, every `stride` bytes.
std::string gzip(const std::string& text, int level,
                 const std::function<int(std::size_t)>& levelAt = nullptr,
                 std::size_t stride = 1 << 20) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string packed(deflateBound(&stream, text.size()) + text.size() / 8 + 1024, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    stream.avail_out = static_cast<uInt>(packed.size());
    for (std::size_t at = 0; at < text.size() || at == 0; at += stride) {
        if (levelAt && at > 0) {
            deflateParams(&stream, levelAt(at), Z_DEFAULT_STRATEGY);
        }
        const std::size_t piece = std::min(stride, text.size() - at);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
        stream.avail_in = static_cast<uInt>(piece);
        if (deflate(&stream, Z_NO_FLUSH) != Z_OK) {
            throw std::runtime_error("deflate");
        }
        if (text.empty()) {
            break;
        }
    }
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate finish");
    }
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// isa-l's text of every member, or none where it fails.
std::optional<std::string> isalText(const std::string& bytes) {
    auto decoder = makeDecompressor(Compression::GZIP);
    ConstByteSpan in{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    std::string text;
    std::vector<std::uint8_t> block(1 << 16);
    try {
        bool ended = true;
        while (in.size > 0) {
            if (ended) {
                decoder->startMember();
            }
            ByteSpan out{block.data(), block.size()};
            ended = decoder->decode(in, out);
            text.append(reinterpret_cast<const char*>(block.data()), block.size() - out.size);
        }
        if (!ended) {
            return std::nullopt;
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return text;
}

struct TemporaryFile {
    std::string path;
    int fd = -1;
    explicit TemporaryFile(const std::string& bytes) {
        char pattern[] = "/tmp/cc-gzip-XXXXXX";
        fd = mkstemp(pattern);
        path = pattern;
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    ~TemporaryFile() {
        close(fd);
        std::remove(path.c_str());
    }
};

struct ChunkedOutcome {
    std::string text;
    bool whole = false;
};

ChunkedOutcome inflateInChunks(const std::string& bytes, int threads = 4,
                               std::uint64_t chunkBytes = testChunkBytes) {
    TemporaryFile file(bytes);
    ParallelGzipText chunks(file.fd, bytes.size(), threads, chunkBytes, StopSignal::never());
    ChunkedOutcome outcome;
    std::vector<char> block(100000);
    for (;;) {
        const std::optional<std::size_t> got =
            chunks.read(block.data(), block.size(), StopSignal::never());
        if (!got) {
            return outcome;
        }
        if (*got == 0) {
            outcome.whole = true;
            return outcome;
        }
        outcome.text.append(block.data(), *got);
    }
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
}

std::string withNameAndComment(const std::string& member) {
    // FEXTRA, FNAME and FCOMMENT, each of which moves the deflate data's start.
    std::string header = member.substr(0, 10);
    header[3] = static_cast<char>(4 | 8 | 16);
    header += std::string("\x04\x00", 2) + "abcd" + "reads.fq" + '\0' + "a comment" + '\0';
    return header + member.substr(10);
}

enum class Expected { whole, doubt, either };

struct Case {
    const char* name;
    std::function<std::string()> bytes;
    Expected expected;
};

const std::string& text() {
    static const std::string fixture = fastq(6000);
    return fixture;
}

std::vector<Case> cases() {
    const std::string& t = text();
    return {
        {"level 6", [&] { return gzip(t, 6); }, Expected::whole},
        {"level 1", [&] { return gzip(t, 1); }, Expected::whole},
        {"level 9", [&] { return gzip(t, 9); }, Expected::whole},
        {"header with extra field, name and comment",
         [&] { return withNameAndComment(gzip(t, 6)); }, Expected::whole},
        {"FASTA text", [] { return gzip(fastq(3000, 2) + ">contig\nACGT\n", 6); }, Expected::whole},
        {"smaller than a chunk", [] { return gzip(fastq(20), 6); }, Expected::whole},
        {"empty text", [] { return gzip("", 6); }, Expected::whole},
        {"stored blocks only", [&] { return gzip(t, 0); }, Expected::doubt},
        // Stored and fixed-code stretches inside chunks are decoded; where one is where a chunk
        // begins, the chunk cannot be guessed.
        {"stored stretches among dynamic blocks",
         [&] {
             return gzip(
                 t, 6, [](std::size_t at) { return at % 3 == 1 ? 0 : 6; }, 50000);
         },
         Expected::either},
        {"two members", [&] { return gzip(t.substr(0, 400000), 6) + gzip(t.substr(400000), 6); },
         Expected::doubt},
        // The doubt comes once the reads of every chunk but the last have been handed on.
        {"a second member of a few records at the end",
         [&] { return gzip(t, 6) + gzip(fastq(3, 5), 6); }, Expected::doubt},
        {"CRLF line ends",
         [&] {
             std::string crlf;
             for (const char c : t) {
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             return gzip(crlf, 6);
         },
         Expected::whole},
        // Whole gzip, but text that no parser takes: the one stream says where, in the records
        // that a chunk holds whole or in those that wait for the next chunk's head.
        {"a record with qualities too long in the middle",
         [&] {
             std::string malformed = t;
             const std::size_t record = malformed.find("\n@", malformed.size() / 2) + 1;
             const std::size_t qualities = malformed.find("\n+\n", record) + 3;
             malformed.insert(qualities, "F");
             return gzip(malformed, 6);
         },
         Expected::whole},
        {"a member and zeros after it", [&] { return gzip(t, 6) + std::string(100, '\0'); },
         Expected::doubt},
        {"damaged in the middle",
         [&] {
             const std::string member = gzip(t, 6);
             return flipped(member, member.size() / 2);
         },
         Expected::doubt},
        // In the last chunks, yet further from the end than the text read ahead of the parser
        // reaches, so that the one stream's error is the malformed record it meets first.
        {"damaged near the end",
         [&] {
             const std::string member = gzip(t, 6);
             return flipped(member, member.size() - 130000);
         },
         Expected::doubt},
        {"damaged in the first block", [&] { return flipped(gzip(t, 6), 40); }, Expected::doubt},
        {"crc wrong",
         [&] {
             const std::string member = gzip(t, 6);
             return flipped(member, member.size() - 8);
         },
         Expected::doubt},
        {"size wrong",
         [&] {
             const std::string member = gzip(t, 6);
             return flipped(member, member.size() - 3);
         },
         Expected::doubt},
        {"cut short",
         [&] {
             const std::string member = gzip(t, 6);
             return member.substr(0, member.size() - 1000);
         },
         Expected::doubt},
        // Its chunks would take hundreds of times their compressed bytes.
        {"text that compresses a thousandfold",
         [] {
             std::string repeated;
             for (int i = 0; i < 200; ++i) {
                 repeated +=
                     "@r\n" + std::string(10000, 'A') + "\n+\n" + std::string(10000, 'F') + "\n";
             }
             return gzip(repeated, 6);
         },
         Expected::doubt},
        {"binary, not text",
         [] {
             std::mt19937 random(3);
             std::string bytes(400000, '\0');
             for (char& byte : bytes) {
                 byte = static_cast<char>(random() % 7);
             }
             return gzip(bytes, 6);
         },
         Expected::doubt},
    };
}

TEST(ParallelGzipText, givesIsalTextOrDoubtWithAPrefixOfIt) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        const std::optional<std::string> expected = isalText(bytes);
        const ChunkedOutcome outcome = inflateInChunks(bytes);
        if (outcome.whole) {
            ASSERT_TRUE(expected.has_value());
            EXPECT_TRUE(outcome.text == *expected);
        } else if (expected) {
            EXPECT_TRUE(expected->compare(0, outcome.text.size(), outcome.text) == 0);
        }
        if (c.expected != Expected::either) {
            EXPECT_EQ(outcome.whole, c.expected == Expected::whole);
        }
    }
}

TEST(ParallelGzipText, givesTheSameTextOnOneThreadOrManyAndAnyChunkSize) {
    const std::string bytes = gzip(text(), 6);
    for (const int threads : {2, 3, 8}) {
        for (const std::uint64_t chunkBytes : {std::uint64_t(40000), std::uint64_t(150000)}) {
            const ChunkedOutcome outcome = inflateInChunks(bytes, threads, chunkBytes);
            EXPECT_TRUE(outcome.whole) << threads << " threads, chunks of " << chunkBytes;
            EXPECT_TRUE(outcome.text == text()) << threads << " threads, chunks of " << chunkBytes;
        }
    }
}

TEST(Crc32Combine, isTheCrcOfTheTwoTextsOneAfterTheOther) {
    const std::string whole = fastq(50);
    for (const std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(777), whole.size()}) {
        const auto crcOf = [](const std::string& s) {
            return static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
        };
        const std::string first = whole.substr(0, cut);
        const std::string second = whole.substr(cut);
        EXPECT_EQ(crc32Combine(crcOf(first), crcOf(second), second.size()), crcOf(whole))
            << "cut at " << cut;
    }
}

struct Reading {
    std::string reads;
    std::string error; // none: the file was read to its end
};

// The reads of the file, with their qualities where asked, and the error that ended the reading.
Reading readFile(const std::string& bytes, int memberThreads, bool qualities = false) {
    TemporaryFile file(bytes);
    InputSettings settings;
    settings.reading.blockDecoding = true;
    settings.reading.gzipMemberThreads = memberThreads;
    settings.reading.gzipChunkBytes = testChunkBytes;
    // Text is handed on a block at a time, and damage that still decodes shows as malformed
    // records in the blocks before the checksum fails; blocks of less than the fixtures' text
    // show where either way of decoding hands on what.
    settings.reading.readBlockBytes = 64 * 1024;
    settings.fields.qualities = qualities;
    Reading reading;
    try {
        const auto reader = openReadFile(file.path, settings);
        RecordBatch batch;
        while (reader->next(batch)) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                reading.reads += std::string(batch.reads[i]) + '\n';
                if (qualities) {
                    reading.reads += std::string(batch.qualities[i]) + '\n';
                }
            }
        }
        reader->finish();
    } catch (const std::runtime_error& error) {
        std::string message = error.what();
        // The file's name differs from run to run.
        const std::size_t named = message.find(file.path);
        if (named != std::string::npos) {
            message.replace(named, file.path.size(), "FILE");
        }
        reading.error = message;
    }
    return reading;
}

// A file of four-line records is parsed in the chunks it is inflated in, a record that two chunks
// share joined from both, and any doubt goes back to the one stream without handing a read twice.
TEST(ParallelGzipText, readsAFileAsOneStreamDoes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        for (const bool qualities : {false, true}) {
            SCOPED_TRACE(qualities ? "with qualities" : "reads alone");
            const Reading oneStream = readFile(bytes, 0, qualities);
            const Reading inChunks = readFile(bytes, 4, qualities);
            EXPECT_EQ(inChunks.error, oneStream.error);
            // Where the file fails, reads decoded before the failure was found may have been
            // handed on; the run ends with the error all the same.
            if (oneStream.error.empty()) {
                EXPECT_TRUE(inChunks.reads == oneStream.reads);
            }
        }
    }
}

} // namespace
