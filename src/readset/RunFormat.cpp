#include "readset/RunFormat.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <stdexcept>
#include <unistd.h>
#include <zstd.h>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>

#include "base/BackgroundWork.hpp"
#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"
#include "drisk/DriskUtils.hpp"
#include "drisk/SequenceCodes.hpp"
#include "readset/HeldReads.hpp"
#include "readset/PackedBases.hpp"

namespace {

constexpr std::uint32_t blockMagic = 0x31524343; // "CCR1"
constexpr std::size_t headerBytes = 24;
constexpr std::size_t maxVarintBytes = 10;
constexpr std::size_t maxSharedPrefix = std::size_t(64) << 10;
// Qualities come in runs of a few dozen values, and names of one file share most of their
// bytes: zstd's fastest levels take most of what can be taken of them at several hundred MB/s.
constexpr int streamLevel = 1;
// A block's streams beside its bases, in the order they are stored.
constexpr std::size_t qualityStream = 0;
constexpr std::size_t annotationStream = 1;
constexpr std::size_t streamCount = 2;
constexpr const char* streamDamage[streamCount] = {"the qualities of a block are damaged",
                                                   "the annotations of a block are damaged"};

std::runtime_error writeFailure(const std::string& tempDir, int error) {
    return fileError("Can't write sorted reads to ", quoted(tempDir), ": ", std::strerror(error));
}

int createRunFile(const std::string& tempDir) {
    int fd = ::open(tempDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // File systems without unnamed files: a name that is gone again at once.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        // mkostemp writes the name it chose over the six X's, so the string must be writable. Once
        // unlinked, the file lives only as long as its descriptor, and its space is freed even if
        // the process dies.
        std::string name = tempDir + "/CanonicalCompare-XXXXXX";
        fd = ::mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(name.c_str());
            return fd;
        }
    }
    throw writeFailure(tempDir, errno);
}

// Carries a CRC on over more bytes, so that pieces lying in different buffers give the same result
// as one buffer holding them in a row. The library takes its length as an int, which a large block
// could overflow; hence the steps of 1 GiB. With a size of 0 the CRC comes back unchanged.
std::uint32_t extendChecksum(std::uint32_t crc, const unsigned char* bytes, std::uint64_t size) {
    constexpr std::uint64_t piece = std::uint64_t(1) << 30;
    for (std::uint64_t done = 0; done < size; done += piece) {
        const auto length = static_cast<int>(std::min(piece, size - done));
        crc = crc32_iscsi(const_cast<unsigned char*>(bytes + done), length, crc);
    }
    return crc;
}

std::uint32_t headerChecksum(const unsigned char* header) {
    // Covers the magic, the number of reads and the size. It stops at byte 16 because the checksum
    // itself is stored there, so those three fields must be in place before this is called.
    return crc32_iscsi(const_cast<unsigned char*>(header), 16, 0xFFFFFFFFu);
}

std::uint32_t checksum(const unsigned char* header, const unsigned char* payload,
                       std::uint64_t size) {
    return extendChecksum(headerChecksum(header), payload, size);
}

// Shifts rather than copying memory, so that the bytes come out the same whatever the byte order
// of the machine.
template <typename T> void putLittleEndian(unsigned char* to, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        to[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

template <typename T> T getLittleEndian(const unsigned char* from) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(from[i]) << (8 * i));
    }
    return value;
}

// Low seven bits first, with the top bit set on every byte but the last: 300 becomes 0xAC 0x02,
// and 0 still takes one byte. The caller must have room for maxVarintBytes; the return value
// points just past the last byte written.
unsigned char* putVarint(unsigned char* to, std::uint64_t value) {
    while (value >= 0x80) {
        *to++ = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    *to++ = static_cast<unsigned char>(value);
    return to;
}

std::size_t varintBytes(std::uint64_t value) {
    std::size_t bytes = 1;
    for (; value >= 0x80; value >>= 7) {
        ++bytes;
    }
    return bytes;
}

using drisk::utils::notTwoBitBase;
using drisk::utils::twoBitLetter;
using drisk::utils::twoBitValue;

// The four bases that each packed byte stands for.
constexpr std::array<std::array<char, 4>, 256> makeUnpacked() {
    std::array<std::array<char, 4>, 256> table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        for (std::size_t i = 0; i < 4; ++i) {
            // The first base sits in the lowest two bits, as pack() puts it. The two must agree,
            // or runs would decode to other bases without any checksum noticing.
            table[byte][i] = twoBitLetter[(byte >> (2 * i)) & 3];
        }
    }
    return table;
}
constexpr std::array<std::array<char, 4>, 256> unpacked = makeUnpacked();

// Packs the bases four to a byte; false, with `to` partly written, when one is not A, C, G or T.
// The module's table rather than twoBitEncode, which allocates its result and packs N as A.
bool pack(std::string_view bases, unsigned char* to) {
    static_assert((notTwoBitBase & ~3u) != 0, "a byte that is no base must show in `seen`");
    const auto* in = reinterpret_cast<const unsigned char*>(bases.data());
    const std::size_t n = bases.size();
    // Gathers the bits of all the codes, so that one test at the end finds a byte that is no base
    // and the loop needs no branch for it.
    unsigned char seen = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const unsigned char c0 = twoBitValue[in[i]];
        const unsigned char c1 = twoBitValue[in[i + 1]];
        const unsigned char c2 = twoBitValue[in[i + 2]];
        const unsigned char c3 = twoBitValue[in[i + 3]];
        seen |= c0 | c1 | c2 | c3;
        *to++ = static_cast<unsigned char>(c0 | c1 << 2 | c2 << 4 | c3 << 6);
    }
    if (i < n) {
        // One to three bases are left over and take a byte of their own, its unused high bits
        // zero: five bases fill two bytes. The reader knows from the length how many of them
        // count.
        unsigned char last = 0;
        for (unsigned shift = 0; i < n; ++i, shift += 2) {
            const unsigned char code = twoBitValue[in[i]];
            seen |= code;
            last = static_cast<unsigned char>(last | code << shift);
        }
        *to = last;
    }
    return (seen & ~3u) == 0;
}

// Appends a read to a block's payload: the `shared` bases it begins with as the read before does,
// then the rest, packed where it can be.
void appendSuffix(std::vector<unsigned char>& payload, std::size_t shared,
                  std::string_view suffix) {
    // Room for both numbers and the suffix packed, and only where it does not pack for it
    // unpacked, so that a long read costs the block no more than it needs; what is not used is
    // cut off again.
    const std::size_t start = payload.size();
    payload.resize(start + 2 * maxVarintBytes + (suffix.size() + 3) / 4);
    unsigned char* at = putVarint(payload.data() + start, shared);
    // Packed or not, the length takes the same number of bytes.
    const std::size_t lengthAt = static_cast<std::size_t>(at - payload.data());
    at = putVarint(at, (std::uint64_t(suffix.size()) << 1) | 1);
    if (pack(suffix, at)) {
        at += (suffix.size() + 3) / 4;
    } else {
        const std::size_t suffixAt = static_cast<std::size_t>(at - payload.data());
        payload.resize(suffixAt + suffix.size());
        putVarint(payload.data() + lengthAt, std::uint64_t(suffix.size()) << 1);
        at = std::copy(suffix.begin(), suffix.end(), payload.data() + suffixAt);
    }
    payload.resize(static_cast<std::size_t>(at - payload.data()));
}

// Writes the header of a block of `reads` into the first headerBytes of its payload.
void sealBlock(std::vector<unsigned char>& payload, std::uint32_t reads) {
    unsigned char* header = payload.data();
    const std::uint64_t size = payload.size() - headerBytes;
    putLittleEndian<std::uint32_t>(header, blockMagic);
    putLittleEndian<std::uint32_t>(header + 4, reads);
    putLittleEndian<std::uint64_t>(header + 8, size);
    putLittleEndian<std::uint32_t>(header + 16, checksum(header, header + headerBytes, size));
    putLittleEndian<std::uint32_t>(header + 20, 0);
}

// The run's byte of each byte of four bases as held reads pack them (PackedBases.hpp).
constexpr std::array<unsigned char, 256> makeRunBytes() {
    std::array<unsigned char, 256> table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        unsigned run = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const char letter = "ACGT"[(byte >> (6 - 2 * i)) & 3];
            run |= unsigned(twoBitValue[static_cast<unsigned char>(letter)]) << (2 * i);
        }
        table[byte] = static_cast<unsigned char>(run);
    }
    return table;
}
constexpr std::array<unsigned char, 256> runByteOf = makeRunBytes();

// Held reads on their way into a block, a few hundred at a time: gathered first from all over
// memory, where their cache misses overlap, then encoded one after another from here. A read
// all of A, C, G and T is staged packed as held, with eight bytes of zeros after it for the words
// read past its end; any other as its letters.
struct StagedRead {
    const unsigned char* bytes;
    std::size_t bases;
    bool isPacked;
};

struct StagedReads {
    static constexpr std::size_t most = 256;
    std::vector<unsigned char> bytes;
    std::vector<StagedRead> reads;

    void gather(const HeldReads& held, std::size_t first, std::size_t last) {
        reads.clear();
        std::size_t size = 0;
        for (std::size_t i = first; i < last; ++i) {
            held.prefetch(i);
            const std::size_t bases = held.readSize(i);
            const bool isPacked = held.heldPacked(i);
            reads.push_back(StagedRead{nullptr, bases, isPacked});
            size += isPacked ? packed::bytesFor(bases) + 8 : bases;
        }
        if (bytes.size() < size) {
            bytes.resize(size);
        }
        unsigned char* at = bytes.data();
        for (std::size_t k = 0; k < reads.size(); ++k) {
            StagedRead& read = reads[k];
            read.bytes = at;
            if (read.isPacked) {
                held.copyPackedBases(first + k, at);
                at += packed::bytesFor(read.bases);
                std::memset(at, 0, 8);
                at += 8;
            } else {
                held.copyRead(first + k, reinterpret_cast<char*>(at));
                at += read.bases;
            }
        }
    }
};

// The read's letters: where staged packed, unpacked to `buffer`.
std::string_view lettersOf(const StagedRead& read, std::string& buffer) {
    if (!read.isPacked) {
        return std::string_view(reinterpret_cast<const char*>(read.bytes), read.bases);
    }
    if (buffer.size() < read.bases) {
        buffer.resize(read.bases);
    }
    packed::unpack(read.bytes, read.bases, &buffer[0]);
    return std::string_view(buffer.data(), read.bases);
}

// The leading bases that two packed reads share, compared a word at a time.
std::size_t sharedBases(const StagedRead& a, const StagedRead& b) {
    const std::size_t most = std::min(a.bases, b.bases);
    for (std::size_t byte = 0; 4 * byte < most; byte += 8) {
        const std::uint64_t differ =
            packed::bigEndianWord(a.bytes + byte) ^ packed::bigEndianWord(b.bytes + byte);
        if (differ != 0) {
            return std::min(most, 4 * byte + static_cast<std::size_t>(__builtin_clzll(differ)) / 2);
        }
    }
    return most;
}

// Appends a packed read to a block's payload as appendSuffix does: its bases from `shared` on,
// shifted to the start of a byte and each byte put in the run's code.
void appendPackedSuffix(std::vector<unsigned char>& payload, std::size_t shared,
                        const StagedRead& read) {
    const std::size_t length = read.bases - shared;
    const std::size_t bytes = (length + 3) / 4;
    const std::size_t start = payload.size();
    payload.resize(start + 2 * maxVarintBytes + bytes);
    unsigned char* at = putVarint(payload.data() + start, shared);
    at = putVarint(at, (std::uint64_t(length) << 1) | 1);
    const unsigned char* from = read.bytes + shared / 4;
    const unsigned shift = 2 * (shared % 4);
    if (shift == 0) {
        for (std::size_t i = 0; i < bytes; ++i) {
            at[i] = runByteOf[from[i]];
        }
    } else {
        for (std::size_t i = 0; i < bytes; ++i) {
            at[i] = runByteOf[static_cast<unsigned char>(from[i] << shift |
                                                         from[i + 1] >> (8 - shift))];
        }
    }
    payload.resize(static_cast<std::size_t>(at + bytes - payload.data()));
}

// A block of held reads being encoded, with the buffers it keeps for the blocks after it: the
// reads staged a few at a time in turns, so that the last of the ones before stays for the next
// to share its bases.
struct HeldBlock {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t longestRead = 0;
    std::uint64_t readBytes = 0;
    std::string firstRead; // its first bytes, for the run's index
    std::vector<unsigned char> payload;
    std::array<StagedReads, 2> staged;
    std::array<std::string, 2> letters;
};

void encodeHeldBlock(const HeldReads& held, HeldBlock& block) {
    std::vector<unsigned char>& payload = block.payload;
    payload.resize(headerBytes);
    const StagedRead* previous = nullptr;
    std::size_t turn = 0;
    for (std::size_t from = block.first; from < block.last; from += StagedReads::most) {
        StagedReads& staged = block.staged[turn];
        turn ^= 1;
        staged.gather(held, from, std::min(block.last, from + StagedReads::most));
        for (const StagedRead& read : staged.reads) {
            std::size_t shared = 0;
            if (previous == nullptr) {
                block.firstRead = lettersOf(read, block.letters[1]).substr(0, runIndexBytes);
            } else if (previous->isPacked && read.isPacked) {
                shared = sharedBases(*previous, read);
            } else {
                shared = drisk::utils::lcp(lettersOf(*previous, block.letters[0]),
                                           lettersOf(read, block.letters[1]));
            }
            if (read.isPacked) {
                appendPackedSuffix(payload, shared, read);
            } else {
                appendSuffix(payload, shared, lettersOf(read, block.letters[1]).substr(shared));
            }
            previous = &read;
        }
    }
    sealBlock(payload, static_cast<std::uint32_t>(block.last - block.first));
}

} // namespace

// One of each, made when a run of records is first written or read, and kept for its blocks.
struct ZstdContexts {
    ZSTD_CCtx* compress = nullptr;
    ZSTD_DCtx* decompress = nullptr;
    ZstdContexts() = default;
    ZstdContexts(const ZstdContexts&) = delete;
    ZstdContexts& operator=(const ZstdContexts&) = delete;
    ~ZstdContexts() {
        // zstd accepts null here, so a writer may make only the one context and a reader only the
        // other.
        ZSTD_freeCCtx(compress);
        ZSTD_freeDCtx(decompress);
    }
};

// One of a block's streams beside its bases, as appended and as compressed.
struct CompressingStream {
    std::string raw;
    // Only ever grown, so that no block pays for zeroing it.
    std::vector<unsigned char> stored;
    std::size_t packed = 0; // the task's result

    void compress(ZSTD_CCtx* context) {
        const std::size_t bound = ZSTD_compressBound(raw.size());
        if (stored.size() < bound) {
            stored.resize(bound);
        }
        packed =
            ZSTD_compressCCtx(context, stored.data(), bound, raw.data(), raw.size(), streamLevel);
    }
};

// A full block of records whose streams beside the bases are being compressed, with the
// buffers it keeps for the blocks after it.
struct CompressingBlock {
    std::vector<unsigned char> payload; // header and reads, as appended
    std::array<CompressingStream, streamCount> streams;
    std::uint32_t reads = 0;
    std::uint64_t readsBefore = 0; // for the run's index
    std::uint64_t readBytes = 0;
    std::string first;
    // True from the start of the task until the block's turn to be written; a slot never used
    // stays false and is passed over.
    bool pending = false;
    ZstdContexts zstd;
    tbb::task_group task;
};

RunFile::~RunFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

RunFile& RunFile::operator=(RunFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, or its descriptor would leak; the other is left
        // with -1 so that only one of the two closes the file.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

RunWriter::RunWriter(const std::string& tempDir, std::size_t blockBytes, RecordFields fields,
                     std::size_t blocksCompressing)
    : tempDir_(tempDir), blockBytes_(blockBytes), carried_{fields.qualities, fields.annotated()} {
    run_.file = RunFile(createRunFile(tempDir));
    run_.fields = fields;
    if (carried_[qualityStream] || carried_[annotationStream]) {
        for (std::size_t i = 0; i < std::max<std::size_t>(1, blocksCompressing); ++i) {
            compressing_.push_back(std::make_unique<CompressingBlock>());
            CompressingBlock& block = *compressing_.back();
            block.zstd.compress = ZSTD_createCCtx();
            if (block.zstd.compress == nullptr) {
                throw std::bad_alloc();
            }
        }
    }
    payload_.reserve(headerBytes + blockBytes_ + blockBytes_ / 4);
    payload_.resize(headerBytes);
}

RunWriter::~RunWriter() {
    // A writer given up on (a failed write, a stop) still waits for its tasks, which use its
    // blocks.
    for (const auto& block : compressing_) {
        if (block->pending) {
            // Waiting rethrows what the task threw, such as a failed allocation, and an exception
            // leaving a destructor would end the program.
            try {
                block->task.wait();
            } catch (...) {
            }
        }
    }
}

void RunWriter::append(std::string_view read) {
    if (compressing_.empty()) {
        appendBases(read);
    } else {
        const RecordParts parts = splitRecord(read, run_.fields);
        appendBases(parts.bases);
        streams_[qualityStream].append(parts.qualities.data(), parts.qualities.size());
        if (carried_[annotationStream]) {
            std::string& annotations = streams_[annotationStream];
            unsigned char length[maxVarintBytes];
            const auto lengthBytes =
                static_cast<std::size_t>(putVarint(length, parts.annotation.size()) - length);
            annotations.append(reinterpret_cast<const char*>(length), lengthBytes);
            annotations.append(parts.annotation.data(), parts.annotation.size());
        }
    }
    if (blockReads_ == 0 && run_.indexed) {
        if (compressing_.empty()) {
            blockFirst_.assign(read.data(), std::min(read.size(), runIndexBytes));
        } else if (read.size() <= blockBytes_ / blockBytesPerIndexedRecordByte) {
            blockFirst_.assign(read.data(), read.size());
        } else {
            run_.indexed = false;
            run_.blocks = std::vector<RunBlock>();
        }
    }
    blockReadBytes_ += read.size();
    run_.longestRead = std::max(run_.longestRead, read.size());
    ++blockReads_;
    ++run_.reads;
    // The streams count twice: a reader holds them as stored and as decoded.
    if (payload_.size() - headerBytes +
                2 * (streams_[qualityStream].size() + streams_[annotationStream].size()) >=
            blockBytes_ ||
        blockReads_ == UINT32_MAX) {
        writeBlock();
    }
}

void RunWriter::appendBases(std::string_view read) {
    const std::size_t shared = drisk::utils::lcp(previous_, read);
    appendSuffix(payload_, shared, read.substr(shared));
    // Only so much of a read is kept for the next one to share: reads that share more than that
    // are rare, and a whole copy of a read of megabases would be memory beside the budget.
    previous_.assign(read.data(), std::min(read.size(), maxSharedPrefix));
}

void RunWriter::appendHeld(const HeldReads& held, std::size_t blocksEncoding,
                           const StopSignal& stop) {
    if (!compressing_.empty()) {
        throw std::logic_error("held records with fields beside their bases appended as held");
    }
    writeBlock();
    const std::size_t n = held.count();
    const std::size_t inFlight = std::max<std::size_t>(1, blocksEncoding);
    // A block takes its slot only once the one before in that slot has been written.
    std::vector<HeldBlock> slots(inFlight);
    std::size_t next = 0;
    std::size_t cut = 0;
    // A block ends before the read that could take its payload beyond the block size.
    auto cutBlock = [&](tbb::flow_control& control) -> std::size_t {
        if (next == n) {
            control.stop();
            return 0;
        }
        if (stop.requested()) {
            throw WorkStopped();
        }
        HeldBlock& block = slots[cut % inFlight];
        block.first = next;
        block.longestRead = 0;
        block.readBytes = 0;
        std::size_t bytes = 0;
        for (; next < n && next - block.first < UINT32_MAX; ++next) {
            const std::size_t size = held.readSize(next);
            const std::size_t most = (held.heldPacked(next) ? packed::bytesFor(size) : size) +
                                     varintBytes(size) + varintBytes(2 * std::uint64_t(size) + 1);
            if (next > block.first && bytes + most > blockBytes_) {
                break;
            }
            bytes += most;
            block.readBytes += size;
            block.longestRead = std::max(block.longestRead, size);
        }
        block.last = next;
        return cut++;
    };
    auto encode = [&](std::size_t k) {
        encodeHeldBlock(held, slots[k % inFlight]);
        return k;
    };
    auto write = [&](std::size_t k) {
        const HeldBlock& block = slots[k % inFlight];
        noteBlock(run_.reads, block.readBytes, block.firstRead);
        writeBytes(block.payload.data(), block.payload.size());
        run_.bytes += block.payload.size();
        run_.reads += block.last - block.first;
        run_.longestRead = std::max(run_.longestRead, block.longestRead);
    };
    tbb::parallel_pipeline(
        inFlight,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order, cutBlock) &
            tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel, encode) &
            tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, write));
}

void RunWriter::writeBlock() {
    if (blockReads_ == 0) {
        return;
    }
    if (compressing_.empty()) {
        noteBlock(run_.reads - blockReads_, blockReadBytes_, blockFirst_);
        sealBlock(payload_, blockReads_);
        writeBytes(payload_.data(), payload_.size());
        run_.bytes += payload_.size();
    } else {
        // The oldest block goes out before its buffers take this one, so that blocks stay in
        // order.
        CompressingBlock& block = *compressing_[oldest_];
        oldest_ = (oldest_ + 1) % compressing_.size();
        writeCompressedBlock(block);
        std::swap(payload_, block.payload);
        for (std::size_t i = 0; i < streamCount; ++i) {
            std::swap(streams_[i], block.streams[i].raw);
            streams_[i].clear();
        }
        block.reads = blockReads_;
        block.readsBefore = run_.reads - blockReads_;
        block.readBytes = blockReadBytes_;
        std::swap(block.first, blockFirst_);
        block.pending = true;
        block.task.run([&block, carried = carried_] {
            for (std::size_t i = 0; i < streamCount; ++i) {
                if (carried[i]) {
                    block.streams[i].compress(block.zstd.compress);
                }
            }
        });
    }
    payload_.resize(headerBytes);
    previous_.clear();
    blockReads_ = 0;
    blockReadBytes_ = 0;
}

void RunWriter::noteBlock(std::uint64_t readsBefore, std::uint64_t readBytes,
                          std::string_view first) {
    if (!run_.indexed) {
        return;
    }
    run_.blocks.push_back(RunBlock{run_.bytes, readsBefore, readBytes, std::string(first)});
}

void RunWriter::writeCompressedBlock(CompressingBlock& block) {
    if (!block.pending) {
        return;
    }
    block.pending = false;
    block.task.wait();
    // Each stream carried: its raw and stored sizes, and its bytes as stored.
    struct Stored {
        unsigned char numbers[2 * maxVarintBytes] = {};
        std::size_t counted = 0;
        const unsigned char* bytes = nullptr;
        std::size_t size = 0;
    };
    std::array<Stored, streamCount> stored;
    unsigned char* header = block.payload.data();
    const std::size_t records = block.payload.size() - headerBytes;
    std::uint64_t size = records;
    for (std::size_t i = 0; i < streamCount; ++i) {
        if (!carried_[i]) {
            continue;
        }
        const CompressingStream& stream = block.streams[i];
        const std::size_t raw = stream.raw.size();
        stored[i].bytes = stream.stored.data();
        stored[i].size = stream.packed;
        if (ZSTD_isError(stream.packed) || stream.packed >= raw) {
            stored[i].bytes = reinterpret_cast<const unsigned char*>(stream.raw.data());
            stored[i].size = raw;
        }
        stored[i].counted = static_cast<std::size_t>(
            putVarint(putVarint(stored[i].numbers, raw), stored[i].size) - stored[i].numbers);
        size += stored[i].counted + stored[i].size;
    }
    putLittleEndian<std::uint32_t>(header, blockMagic);
    putLittleEndian<std::uint32_t>(header + 4, block.reads);
    putLittleEndian<std::uint64_t>(header + 8, size);
    std::uint32_t crc = headerChecksum(header);
    for (const Stored& stream : stored) {
        crc = extendChecksum(crc, stream.numbers, stream.counted);
        crc = extendChecksum(crc, stream.bytes, stream.size);
    }
    putLittleEndian<std::uint32_t>(header + 16, extendChecksum(crc, header + headerBytes, records));
    putLittleEndian<std::uint32_t>(header + 20, 0);
    noteBlock(block.readsBefore, block.readBytes, block.first);
    writeBytes(header, headerBytes);
    for (const Stored& stream : stored) {
        writeBytes(stream.numbers, stream.counted);
        writeBytes(stream.bytes, stream.size);
    }
    writeBytes(header + headerBytes, records);
    run_.bytes += headerBytes + size;
}

void RunWriter::writeBytes(const unsigned char* from, std::size_t size) {
    const IoResult written = writeFully(run_.file.fd(), from, size);
    if (written.error != 0) {
        throw writeFailure(tempDir_, written.error);
    }
}

SortedRun RunWriter::finish() {
    // The last block may be only partly full. In a run with qualities this also starts its
    // compression, so the slots are emptied only afterwards.
    writeBlock();
    for (std::size_t i = 0; i < compressing_.size(); ++i) {
        // Starts from the oldest slot to keep the order: after four blocks in three slots, oldest_
        // is 1 and slots 1, 2, 0 hold the second, third and fourth block.
        writeCompressedBlock(*compressing_[(oldest_ + i) % compressing_.size()]);
    }
    // The run takes the open file with it, so nothing may be appended after this.
    return std::move(run_);
}

RunReader::RunReader(SortedRun run, const std::string& tempDir)
    : RunReader(std::make_shared<const SortedRun>(std::move(run)), 0, tempDir) {}

RunReader::RunReader(std::shared_ptr<const SortedRun> run, std::size_t firstBlock,
                     const std::string& tempDir)
    : run_(std::move(run)), tempDir_(tempDir),
      offset_(firstBlock == 0 ? 0 : run_->blocks.at(firstBlock).offset),
      readsLeft_(run_->reads - (firstBlock == 0 ? 0 : run_->blocks.at(firstBlock).readsBefore)),
      carried_{run_->fields.qualities, run_->fields.annotated()} {
    ::posix_fadvise(run_->file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (carried_[qualityStream] || carried_[annotationStream]) {
        zstd_ = std::make_unique<ZstdContexts>();
        zstd_->decompress = ZSTD_createDCtx();
        if (zstd_->decompress == nullptr) {
            throw std::bad_alloc();
        }
    }
}

RunReader::~RunReader() = default;

void RunReader::damaged(const char* what) const {
    throw fileError("damaged sorted reads in ", quoted(tempDir_), ": ", what);
}

bool RunReader::readBlock() {
    auto readExactly = [this](unsigned char* into, std::size_t size) {
        const IoResult got = readFullyAt(run_->file.fd(), into, size, offset_);
        if (got.error != 0) {
            throw fileError("Can't read sorted reads from ", quoted(tempDir_), ": ",
                            std::strerror(got.error));
        }
        if (got.bytes < size) {
            damaged("a block is cut short");
        }
        offset_ += size;
    };
    unsigned char header[headerBytes];
    readExactly(header, headerBytes);
    const std::uint64_t size = getLittleEndian<std::uint64_t>(header + 8);
    // The checksum leaves out the last four header bytes, so their zeros are checked here.
    if (getLittleEndian<std::uint32_t>(header) != blockMagic || size > run_->bytes - offset_ ||
        getLittleEndian<std::uint32_t>(header + 20) != 0) {
        damaged("a block header is damaged");
    }
    payload_.resize(static_cast<std::size_t>(size));
    readExactly(payload_.data(), payload_.size());
    if (checksum(header, payload_.data(), size) != getLittleEndian<std::uint32_t>(header + 16)) {
        damaged("block checksum mismatch");
    }
    blockReadsLeft_ = getLittleEndian<std::uint32_t>(header + 4);
    if (blockReadsLeft_ == 0 || blockReadsLeft_ > readsLeft_) {
        damaged("a block header is damaged");
    }
    position_ = 0;
    current_.clear();
    bases_ = 0;
    if (zstd_) {
        readStreams();
    }
    return true;
}

void RunReader::readStreams() {
    // The block's records hold no more qualities than bases, each at most half the longest; an
    // annotation and its length's bytes take less than its record.
    const std::array<std::size_t, streamCount> mostBytes = {run_->longestRead / 2,
                                                            run_->longestRead};
    for (std::size_t i = 0; i < streamCount; ++i) {
        if (!carried_[i]) {
            continue;
        }
        ReadStream& stream = streams_[i];
        const std::uint64_t raw = varint();
        const std::uint64_t stored = varint();
        if (stored > raw || stored > payload_.size() - position_ ||
            raw > std::uint64_t(blockReadsLeft_) * mostBytes[i]) {
            damaged(streamDamage[i]);
        }
        stream.size = static_cast<std::size_t>(raw);
        if (stream.bytes.size() < stream.size) {
            stream.bytes.resize(stream.size);
        }
        const unsigned char* from = payload_.data() + position_;
        if (stored == raw) {
            std::memcpy(&stream.bytes[0], from, stream.size);
        } else {
            const std::size_t got =
                ZSTD_decompressDCtx(zstd_->decompress, &stream.bytes[0], stream.size, from, stored);
            if (ZSTD_isError(got) || got != raw) {
                damaged(streamDamage[i]);
            }
        }
        position_ += static_cast<std::size_t>(stored);
        stream.at = 0;
    }
}

void RunReader::appendStreamsOf(std::size_t bases) {
    if (carried_[qualityStream]) {
        ReadStream& qualities = streams_[qualityStream];
        if (bases > qualities.size - qualities.at) {
            damaged(streamDamage[qualityStream]);
        }
        current_.append(qualities.bytes, qualities.at, bases);
        qualities.at += bases;
    }
    if (!carried_[annotationStream]) {
        return;
    }
    ReadStream& annotations = streams_[annotationStream];
    std::uint64_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (annotations.at == annotations.size || shift > 28) {
            damaged(streamDamage[annotationStream]);
        }
        const auto byte = static_cast<unsigned char>(annotations.bytes[annotations.at++]);
        length |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    if (length > annotations.size - annotations.at ||
        current_.size() + length + RecordFields::annotationLengthBytes > run_->longestRead) {
        damaged(streamDamage[annotationStream]);
    }
    const auto annotation = static_cast<std::size_t>(length);
    current_.append(annotations.bytes, annotations.at, annotation);
    annotations.at += annotation;
    char lengthBytes[RecordFields::annotationLengthBytes];
    writeAnnotationLength(annotation, lengthBytes);
    current_.append(lengthBytes, sizeof lengthBytes);
}

std::uint64_t RunReader::varint() {
    std::uint64_t value = 0;
    // Ends after ten bytes at the latest, so a damaged number whose bytes all have the top bit set
    // cannot run on.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (position_ >= payload_.size()) {
            damaged("a read runs past its block");
        }
        const unsigned char byte = payload_[position_++];
        value |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    damaged("a length is damaged");
}

bool RunReader::next(std::string_view& read) {
    if (blockReadsLeft_ == 0) {
        if (readsLeft_ == 0) {
            if (offset_ != run_->bytes) {
                damaged("blocks after the last read");
            }
            return false;
        }
        readBlock();
    }
    const unsigned char* data = payload_.data();
    const std::size_t size = payload_.size();
    const std::uint64_t shared = varint();
    const std::uint64_t lengthAndKind = varint();
    const std::uint64_t length = lengthAndKind >> 1;
    const bool packed = (lengthAndKind & 1) != 0;
    const std::uint64_t stored = packed ? (length + 3) / 4 : length;
    if (shared > bases_ || stored > size - position_) {
        damaged("a read runs past its block");
    }
    current_.resize(static_cast<std::size_t>(shared + length));
    char* to = &current_[static_cast<std::size_t>(shared)];
    const unsigned char* from = data + position_;
    if (packed) {
        std::size_t i = 0;
        for (; i + 4 <= length; i += 4) {
            std::memcpy(to + i, unpacked[from[i / 4]].data(), 4);
        }
        for (; i < length; ++i) {
            to[i] = unpacked[from[i / 4]][i % 4];
        }
    } else {
        std::memcpy(to, from, static_cast<std::size_t>(length));
    }
    position_ += static_cast<std::size_t>(stored);
    bases_ = current_.size();
    if (zstd_) {
        appendStreamsOf(bases_);
    }
    --blockReadsLeft_;
    --readsLeft_;
    if (blockReadsLeft_ == 0 &&
        (position_ != size || streams_[qualityStream].at != streams_[qualityStream].size ||
         streams_[annotationStream].at != streams_[annotationStream].size)) {
        damaged("a block holds more than its reads");
    }
    read = current_;
    return true;
}
