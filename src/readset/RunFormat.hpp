// Sorted runs of the external sort: reads in byte order written to an unnamed file in the temp dir,
// to be read back once for a merge. The file has no name from the start (or loses it at once), so
// nothing is left behind however the process ends.
//
// A run is a sequence of blocks, each a header and a payload:
//   header: magic "CCR1", read count (32 bits), payload bytes (64 bits), CRC-32C of the
//           first sixteen header bytes and the payload (32 bits), 32 bits of zero
//   payload, for each read: shared prefix length with the read before it in the block
//           (varint), suffix length << 1 | packed (varint), then the suffix: when it is made
//           of A, C, G and T only (packed), in the utility module's two-bit packed format
//           (A 0, G 1, C 2, T 3, four bases a byte, the first in the lowest bits), else its
//           bytes as they are. Runs live only as long as the process, so no file written by
//           another version is ever read back.
//   payload of a run of records (bases, then as many qualities, then where the records are
//           annotated their annotation and its length), before the reads above, which then
//           hold their bases: for the qualities where carried, then for the annotations where
//           carried, the raw bytes of the block's stream of them (varint), the bytes it is
//           stored in (varint), and those bytes: a zstd frame of the stream, or, where that
//           would not be smaller, the stream as it is (stored bytes equal to raw bytes). The
//           qualities' stream holds each record's qualities, one after another; the
//           annotations' stream each record's annotation length (varint) and annotation.
// All numbers are little-endian.
#ifndef RUN_FORMAT_HPP
#define RUN_FORMAT_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/RecordFields.hpp"
#include "readset/SortedReadStream.hpp"

// An open run file; the descriptor closes with the object.
class RunFile {
public:
    RunFile() = default;
    explicit RunFile(int fd) : fd_(fd) {}
    ~RunFile();
    RunFile(RunFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RunFile& operator=(RunFile&& other) noexcept;
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The bytes of a block's first read that a run's index keeps.
constexpr std::size_t runIndexBytes = 24;
// The index of a run of records keeps the first record of each block whole, since records do
// not order as the bytes of their starts do: where one takes more than this share of the block
// size, the run has no index, so that the index stays a small part of the run however many
// runs there are.
constexpr std::size_t blockBytesPerIndexedRecordByte = 256;

// Where a block of a run begins, from which a reader may start there, and the first bytes of its
// first read, at most runIndexBytes: cut there, they still order as the reads do. A key of up to 24
// bytes that is after them is after the whole read too (they are only fewer than 24 where they are
// the whole read), so that every read before the last block whose first bytes are before a key is
// before the key too. In a run of records, the first record whole.
struct RunBlock {
    std::uint64_t offset = 0;      // in the file
    std::uint64_t readsBefore = 0; // in the blocks before
    std::uint64_t readBytes = 0;   // of its reads
    std::string first;
};

struct SortedRun {
    RunFile file;
    std::uint64_t reads = 0;
    std::uint64_t bytes = 0; // of the file
    std::size_t longestRead = 0;
    unsigned level = 0;       // merges that made it
    RecordFields fields = {}; // what its records carry beside their bases
    // Its blocks, where it is indexed.
    std::vector<RunBlock> blocks;
    bool indexed = true;
};

struct ZstdContexts;
struct CompressingBlock;
class StopSignal;

// Writes reads, given in byte order, as one run in `tempDir`.
class RunWriter {
public:
    // blockBytes: the payload size at which a block is written out (a block holds at least
    // one read, however long).
    // Every read appended is a record of `fields`. With qualities or an annotation, up to
    // `blocksCompressing` full blocks have their side streams compressed at once while the
    // next block fills.
    RunWriter(const std::string& tempDir, std::size_t blockBytes, RecordFields fields = {},
              std::size_t blocksCompressing = 1);
    ~RunWriter();

    void append(std::string_view read);
    // Appends the sorted held reads, of no fields beside their bases, where they are held: up
    // to `blocksEncoding` blocks are encoded at once, each on a task, while the one before is
    // written. A stop requested ends the writing between blocks, with WorkStopped.
    void appendHeld(const HeldReads& held, std::size_t blocksEncoding, const StopSignal& stop);
    SortedRun finish();

private:
    void appendBases(std::string_view bases);
    void writeBlock();
    void writeCompressedBlock(CompressingBlock& block);
    void writeBytes(const unsigned char* from, std::size_t size);

    // Notes the block about to be written in the run's index: the reads before it, the bytes of
    // its own and its first read, or as much of it as tells that it is too long for the index.
    void noteBlock(std::uint64_t readsBefore, std::uint64_t readBytes, std::string_view first);

    const std::string tempDir_;
    const std::size_t blockBytes_;
    SortedRun run_;
    std::vector<unsigned char> payload_;
    std::string blockFirst_; // the first bytes of the block being filled
    std::uint64_t blockReadBytes_ = 0;
    std::string previous_; // the start of the read before, as far as a prefix is shared
    std::uint32_t blockReads_ = 0;
    // Whether the records carry their qualities, their annotations; and those of the block's
    // records, raw.
    const std::array<bool, 2> carried_;
    std::array<std::string, 2> streams_;
    // With either, full blocks wait here, each while its streams are compressed on a task of
    // its own, and are written in the order they filled: the oldest is at `oldest_`.
    std::vector<std::unique_ptr<CompressingBlock>> compressing_;
    std::size_t oldest_ = 0;
};

// Reads a run back, checking every block.
class RunReader : public SortedReadStream {
public:
    RunReader(SortedRun run, const std::string& tempDir);
    // From the start of the given block of an indexed run on, which other readers may read at
    // the same time.
    RunReader(std::shared_ptr<const SortedRun> run, std::size_t firstBlock,
              const std::string& tempDir);
    ~RunReader() override;

    bool next(std::string_view& read) override;

private:
    bool readBlock();
    void readStreams();
    // Appends the record's qualities, of its `bases`, and its annotation with its length.
    void appendStreamsOf(std::size_t bases);
    std::uint64_t varint();
    [[noreturn]] void damaged(const char* what) const;

    std::shared_ptr<const SortedRun> run_;
    const std::string tempDir_;
    std::uint64_t offset_ = 0;
    std::uint64_t readsLeft_;
    std::vector<unsigned char> payload_;
    std::size_t position_ = 0;
    std::uint32_t blockReadsLeft_ = 0;
    std::string current_;   // the record, whole
    std::size_t bases_ = 0; // of current_, which the next read may share a prefix with
    // The qualities and the annotations of the block's records, where carried: the first `size`
    // bytes of each; only ever grown.
    struct ReadStream {
        std::string bytes;
        std::size_t size = 0;
        std::size_t at = 0;
    };
    const std::array<bool, 2> carried_;
    std::array<ReadStream, 2> streams_;
    std::unique_ptr<ZstdContexts> zstd_;
};

#endif
