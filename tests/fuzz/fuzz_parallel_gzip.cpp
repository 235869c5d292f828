// Arbitrary gzip data inflated in chunks on several threads: where the chunks take the whole
// member, isa-l, decoding it as one stream, must give the same text; where they are in doubt,
// what they handed on must be the text isa-l's begins with. The input is taken as a gzip file
// (behind a gzip header where it has none, so that its bytes are deflate data), and as text that
// zlib compresses, at a level and with flushes the input chooses, with one bit flipped or none.
// FASTQ records that the input makes, so compressed (with a second member after them, and with a
// bit flipped), are read in the chunks they are inflated in: the reads must be those of the one
// stream, and either both fail or neither.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include "input/Decompressors.hpp"
#include "input/ParallelGzipText.hpp"
#include "input/ReadFileOpening.hpp"

namespace {

// Chunks of a few KiB, so that inputs of tens of KiB are several chunks.
constexpr std::uint64_t chunkBytes = 12288;
constexpr int threads = 3;

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

int fileOf(const std::string& bytes) {
    static const int fd = memfd_create("fuzz-gzip", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    return fd;
}

// isa-l's text of every member, as the one stream decodes them; none where it fails.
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
            const std::size_t inBefore = in.size;
            ended = decoder->decode(in, out);
            text.append(reinterpret_cast<const char*>(block.data()), block.size() - out.size);
            if (!ended && in.size == inBefore && out.size == block.size()) {
                return std::nullopt;
            }
        }
        if (!ended) {
            return std::nullopt;
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return text;
}

void check(const std::string& bytes) {
    std::string text;
    bool whole = false;
    {
        ParallelGzipText chunks(fileOf(bytes), bytes.size(), threads, chunkBytes,
                                StopSignal::never());
        std::vector<char> block(65536);
        for (;;) {
            const std::optional<std::size_t> got =
                chunks.read(block.data(), block.size(), StopSignal::never());
            if (!got || *got == 0) {
                whole = got.has_value();
                break;
            }
            text.append(block.data(), *got);
        }
    }
    const std::optional<std::string> expected = isalText(bytes);
    if (whole) {
        require(expected.has_value() && *expected == text);
    } else if (expected) {
        require(expected->compare(0, text.size(), text) == 0);
    }
}

// Compressed at the level the first byte says, with a full flush (a stored block, and no
// back-reference across it) wherever the text holds a '~'.
std::string gzipCompress(const std::string& text) {
    const int level = text.empty() ? 6 : static_cast<unsigned char>(text[0]) % 10;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string packed(deflateBound(&stream, text.size()) + 64 + text.size() / 4, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    stream.avail_out = static_cast<uInt>(packed.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('~', at);
        end = end == std::string::npos ? text.size() : end + 1;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
        stream.avail_in = static_cast<uInt>(end - at);
        if (deflate(&stream, end < text.size() ? Z_FULL_FLUSH : Z_NO_FLUSH) != Z_OK) {
            std::abort();
        }
        at = end;
    }
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// Two records for each of the input's first 1024 bytes, of lengths and bases that the byte and
// its place choose; some bytes make a record that is wrong (qualities too long) or ends its lines
// in CR LF. Random bases and a few quality values (as binned ones are) compress to blocks of a
// few tens of KiB, as FASTQ does.
std::string fastqOf(const std::string& bytes) {
    std::string text;
    std::uint32_t random = 1;
    const std::size_t records = 2 * std::min<std::size_t>(bytes.size(), 1024);
    for (std::size_t i = 0; i < records; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i / 2]);
        const bool wrong = byte == 0x7F && i % 2 == 0;
        const std::string end = byte == '~' && i % 2 == 0 ? "\r\n" : "\n";
        const std::size_t length = 40 + (byte + i) % 90;
        std::string bases(length, 'A');
        std::string qualities(length + (wrong ? 1 : 0), 'F');
        for (std::size_t j = 0; j < qualities.size(); ++j) {
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            if (j < length) {
                bases[j] = "ACGT"[random & 3];
            }
            qualities[j] = "F:,#"[(random >> 8) & 3];
        }
        text += "@r" + std::to_string(i) + end + bases + end + "+" + end + qualities + end;
    }
    return text;
}

// The reads of the gzip file, one a line, and whether reading it failed.
std::pair<std::string, bool> readsOf(const std::string& bytes, int memberThreads) {
    const std::string path = "/proc/self/fd/" + std::to_string(fileOf(bytes));
    InputSettings settings;
    settings.reading.blockDecoding = true;
    settings.reading.gzipMemberThreads = memberThreads;
    // Chunks that hold the starts of a few blocks of such text.
    settings.reading.gzipChunkBytes = 64 * 1024;
    settings.reading.readBlockBytes = 64 * 1024;
    std::string reads;
    try {
        const auto reader = openReadFile(path, settings);
        RecordBatch batch;
        while (reader->next(batch)) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                reads += std::string(batch.reads[i]) + '\n';
            }
        }
        reader->finish();
    } catch (const std::runtime_error&) {
        return {reads, true};
    }
    return {reads, false};
}

void checkReads(const std::string& bytes) {
    const auto oneStream = readsOf(bytes, 0);
    const auto inChunks = readsOf(bytes, threads);
    require(oneStream.second == inChunks.second);
    if (!oneStream.second) {
        require(oneStream.first == inChunks.first);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string gzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    check(bytes.compare(0, 2, gzipHeader, 0, 2) == 0 ? bytes : gzipHeader + bytes);

    std::string packed = gzipCompress(bytes);
    check(packed);
    if (size >= 4) {
        // A bit the input's last bytes choose, anywhere in the member.
        const std::uint32_t choice = std::uint32_t(data[size - 1]) |
                                     std::uint32_t(data[size - 2]) << 8 |
                                     std::uint32_t(data[size - 3]) << 16;
        const std::size_t bit = choice % (packed.size() * 8);
        packed[bit / 8] = static_cast<char>(packed[bit / 8] ^ (1 << (bit % 8)));
        check(packed);
    }
    // As they are, with a second member after them, which the chunks learn of only at the end,
    // or with a bit flipped, as the input's last byte chooses.
    std::string records = gzipCompress(fastqOf(bytes));
    const unsigned variant = size > 0 ? data[size - 1] % 3 : 0;
    if (variant == 1) {
        records += gzipCompress(fastqOf(bytes.substr(0, 8)));
    } else if (variant == 2 && size >= 4) {
        const std::size_t bit = (std::size_t(data[0]) << 16 | std::size_t(data[1]) << 8 | data[2]) %
                                (records.size() * 8);
        records[bit / 8] = static_cast<char>(records[bit / 8] ^ (1 << (bit % 8)));
    }
    checkReads(records);
    return 0;
}
