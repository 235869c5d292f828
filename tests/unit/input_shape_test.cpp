// Recognising an input: its shape from its first bytes and the file system, before any reader
// is built, and a pipe's first bytes kept for the reader that is built afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/sam.h>

#include "base/FileIo.hpp"
#include "input/ReadFileOpening.hpp"

namespace {

std::string temporaryName() {
    char pattern[] = "/tmp/input_shape_testXXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    return pattern;
}

std::string fileOf(const std::string& bytes) {
    const std::string path = temporaryName();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// `text` compressed by htslib in `mode`: "w" BGZF, "wg" gzip that is not BGZF.
std::string compressedFileOf(const std::string& text, const char* mode) {
    const std::string path = temporaryName();
    BGZF* file = bgzf_open(path.c_str(), mode);
    EXPECT_EQ(bgzf_write(file, text.data(), text.size()), ssize_t(text.size()));
    EXPECT_EQ(bgzf_close(file), 0);
    return path;
}

// An alignment file of a header alone, in `mode`: "wb" BAM, "wc" CRAM.
std::string alignmentFileOf(const char* mode) {
    const std::string path = temporaryName();
    htsFile* file = hts_open(path.c_str(), mode);
    sam_hdr_t* header = sam_hdr_parse(11, "@HD\tVN:1.6\n");
    EXPECT_EQ(sam_hdr_write(file, header), 0);
    sam_hdr_destroy(header);
    EXPECT_EQ(hts_close(file), 0);
    return path;
}

std::uint64_t sizeOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(file.tellg());
}

const std::string fastq = "@r1\nACGT\n+\nIIII\n@r2\nGGCA\n+\nIIII\n";

TEST(InputShape, AFileIsRecognisedByItsFirstBytesAndItsSize) {
    struct Case {
        const char* what;
        std::string path;
        InputFormat format;
        InputCompression compression;
    };
    const Case cases[] = {
        {"FASTQ", fileOf(fastq), InputFormat::text, InputCompression::none},
        {"FASTA", fileOf(">r1\nACGT\n"), InputFormat::text, InputCompression::none},
        {"SAM", fileOf("@HD\tVN:1.6\n"), InputFormat::sam, InputCompression::none},
        {"gzip", compressedFileOf(fastq, "wg"), InputFormat::text, InputCompression::other},
        {"BGZF", compressedFileOf(fastq, "w"), InputFormat::text, InputCompression::bgzf},
        {"BAM", alignmentFileOf("wb"), InputFormat::bam, InputCompression::bgzf},
        {"CRAM", alignmentFileOf("wc"), InputFormat::cram, InputCompression::other},
    };
    for (const Case& c : cases) {
        const RecognisedInput input = recogniseInput(c.path);
        EXPECT_EQ(input.shape.format, c.format) << c.what;
        EXPECT_EQ(input.shape.compression, c.compression) << c.what;
        EXPECT_EQ(input.shape.bytes, sizeOf(c.path)) << c.what;
        std::remove(c.path.c_str());
    }
}

// Recognising a pipe takes its first bytes, which come only once: the reader built on it still
// reads every record, and the pipe tells no size.
TEST(InputShape, APipeIsReadWholeAfterItIsRecognised) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "@r" + std::to_string(i) + "\nACGTACGTAC\n+\nIIIIIIIIII\n";
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        writeFully(ends[1], text.data(), text.size());
        ::close(ends[1]);
    });
    RecognisedInput input = recogniseInput("/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    EXPECT_EQ(input.shape.format, InputFormat::text);
    EXPECT_EQ(input.shape.compression, InputCompression::none);
    EXPECT_FALSE(input.shape.bytes.has_value());
    std::unique_ptr<ReadBatches> reads = openReadFile(std::move(input), InputSettings());
    std::size_t count = 0;
    RecordBatch batch;
    while (reads->next(batch)) {
        for (const std::string_view read : batch.reads) {
            count += read == "ACGTACGTAC" || read == "GTACGTACGT" ? 1 : 0;
        }
    }
    reads->finish();
    writer.join();
    EXPECT_EQ(count, 20000u);
}

} // namespace
