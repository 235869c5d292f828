// The byte source under the record readers: one read file (regular file, pipe, terminal or
// /dev/stdin), decompressed when its first bytes say so, read exactly once and, unless asked
// otherwise, ahead of the parser on a thread of its own. Unlike a plain ifstream it never mistakes
// a read error or damaged compressed data for the end of the input: the failure is kept and
// reported.
#ifndef READ_FILE_STREAM_HPP
#define READ_FILE_STREAM_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/BackgroundWork.hpp"
#include "input/BlockHandOver.hpp"
#include "input/Decompressors.hpp"

struct hFILE;
struct BgzfBlocks;
class FileText;
struct BGZF;
class DecodingThreads;

// Threads that may decode a BGZF file many blocks at once. A regular file is given them: its
// reads never wait long. A pipe's BGZF is inflated member by member where the file is read,
// since only there can a stop request end a wait for bytes that may never come.
struct BlockDecoding {
    DecodingThreads* threads = nullptr; // none: every input is decoded where it is read
    int queue = 0;                      // decoded blocks that may wait for the reader
};

// The part of a regular file to read: `length` bytes from `offset`, read with pread so that
// several parts of one file can be read at once; of the text of its BGZF `blocks` where given.
// The whole input, as it comes, by default.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t length = UINT64_MAX;
    const BgzfBlocks* blocks = nullptr;
    bool whole() const { return length == UINT64_MAX; }
};

// What became of the reading: written where the file is read (the reading thread, or the
// reader's own thread without read-ahead), read by the owner once the buffer that did the
// reading has been destroyed.
struct ReadOutcome {
    std::mutex mutex;
    std::string failure; // empty while nothing went wrong
    // Kept apart from `failure`: recording a message needs memory that may not be there.
    bool outOfMemory = false;
};

class ReadFileBuffer : public std::streambuf {
public:
    // Takes ownership of the open file, which may already have been peeked at, and reads its
    // descriptor `fd` beyond what the file has buffered; `path` names the file in messages. The
    // file is read, and decompressed, `blockBytes` at a time: ahead, on a thread of its own, or
    // else on the caller's thread as the reader asks for more. Reading ends early, as at the end
    // of the input, once `stop` is requested. Only `range` of a regular file is read where it is
    // not the whole; there is then no file to own (nullptr), and the descriptor stays the
    // caller's. BGZF is decoded on `blocks`' threads where given.
    ReadFileBuffer(hFILE* file, int fd, std::string path, std::size_t blockBytes, bool readAhead,
                   ReadOutcome& outcome, const StopSignal& stop, FileRange range = {},
                   BlockDecoding blocks = {});
    ~ReadFileBuffer() override;
    ReadFileBuffer(const ReadFileBuffer&) = delete;
    ReadFileBuffer& operator=(const ReadFileBuffer&) = delete;

    // The first bytes of the (decompressed) input, before anything has been consumed: its whole
    // first line, or as much of it as a block holds, unless the input is shorter.
    std::string_view start();

    // The container the input came in, known once start() has returned.
    Compression compression() const { return compression_; }

    // The bytes at hand, refilled once all have been taken; empty only at the end of the input.
    // They stay in place until the next call that refills.
    std::string_view bytesAtHand() {
        if (gptr() == egptr() && underflow() == traits_type::eof()) {
            return {};
        }
        return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
    }
    // Takes n of the bytes at hand.
    void take(std::size_t n) { gbump(static_cast<int>(n)); }

    // Once the range being read has ended, reads another range of the same regular file as a
    // text of its own, in the block there is. Only without read-ahead.
    void readOtherRange(FileRange range);

protected:
    int_type underflow() override;

private:
    using Block = BlockHandOver::Block;

    // The reading thread's work: every block, as far as the reader keeps up.
    void readAll(const StopSignal& stop);
    // Without read-ahead: the next block, read into the one block there is.
    int_type readHere();
    // Fills the block with the next bytes of the text; false, with the block empty, once the
    // text has ended. Throws what reading or decoding fails with.
    bool produce(Block& block, const StopSignal& stop);
    bool producePlain(Block& block, const StopSignal& stop);
    bool produceDecompressed(Block& block, const StopSignal& stop);
    // The next compressed bytes into `in_`: read here, or taken from the thread that reads
    // them ahead of the decoder where there is one. Their count; none at the end of the file.
    std::size_t nextCompressed(const StopSignal& stop);
    // That thread's work: the compressed file, block by block.
    void fetchAll(const StopSignal& stop);
    // htslib's BGZF reader on the decoding threads, when the file is BGZF and threads are there.
    bool startOnThreads();
    bool produceOnThreads(Block& block);
    std::size_t readSome(char* into, std::size_t capacity, const StopSignal& stop);
    std::size_t readRange(char* into, std::size_t capacity);
    void closeFile();
    // Keep a failure for the owner, as it cannot be thrown to it from where it happened.
    void noteOutOfMemory();
    void noteFailure(const std::exception& error);

    hFILE* file_;
    const int fd_;
    std::string path_;
    const std::size_t blockBytes_;
    const bool readAhead_;
    ReadOutcome& outcome_;
    const StopSignal& stop_; // the owner's, for reading without read-ahead
    FileRange range_;        // what is left of it to read, where the file is read in part
    std::unique_ptr<FileText> rangeText_; // where it is read from, once it is
    const BlockDecoding blocks_;
    BGZF* bgzf_ = nullptr; // the reader on the decoding threads, once started; it owns `file_`

    // The text as far as it has been produced; touched only where the file is read.
    bool started_ = false;
    bool textEnded_ = false;
    std::unique_ptr<Decompressor> decompressor_; // none for plain text
    std::string kind_;                           // of compression, for messages
    Block compressed_;                           // the compressed bytes being decoded
    ConstByteSpan in_{};                         // those of them not decoded yet
    // Known before the first block is delivered.
    Compression compression_ = Compression::NONE;
    bool memberOpen_ = false;
    bool mayHoldOutput_ = false;

    // The text, from where the file is read to the parser.
    BlockHandOver text_;
    bool finished_ = false; // without read-ahead: the text has been read to its end
    Block current_;
    // The compressed bytes, read ahead of the decoder on a thread of its own: the copying out
    // of the page cache need not wait for the decoding, which is the slower of the two.
    BlockHandOver fetched_;
    BackgroundWork fetcher_; // started, and joined, by the reading thread

    BackgroundWork reader_;
};

// One opened read file read as text, for the reader of its records.
class ReadFileSource {
public:
    // Takes ownership of the open file, whose descriptor is `fd`, and begins reading it,
    // `blockBytes` at a time, ahead of the reader or as it asks, until `stop` is requested. Reads
    // only `range` of it where that is not the whole (see ReadFileBuffer); BGZF on `blocks`'
    // threads where given.
    ReadFileSource(hFILE* file, int fd, std::string path, std::size_t blockBytes, bool readAhead,
                   const StopSignal& stop, FileRange range = {}, BlockDecoding blocks = {});

    // The first bytes of the decompressed text (see ReadFileBuffer::start).
    std::string_view start() { return buffer_->start(); }
    Compression compression() const { return buffer_->compression(); }

    // The text, until the source is closed.
    ReadFileBuffer& bytes() { return *buffer_; }

    // Ends the reading.
    void close() { buffer_.reset(); }

    // See ReadFileBuffer::readOtherRange.
    void readOtherRange(FileRange range) { buffer_->readOtherRange(range); }

    // Throws std::runtime_error naming the file if reading failed. Call once the source has been
    // closed, or at any time where it reads without read-ahead.
    void throwIfFailed();

private:
    const std::string path_;
    ReadOutcome outcome_;
    std::unique_ptr<ReadFileBuffer> buffer_;
};

// The blocks to read a file of `fileBytes` in (UINT64_MAX: not known): a megabyte, or for a small
// file no more than its text needs, down to 64 KiB, since mapping and unmapping megabyte blocks
// costs more than reading a small file does. A compressed file's text is taken to be at most
// sixteen times its size: the first block must hold the start of the first line that tells SAM
// from FASTA and FASTQ.
std::size_t readBlockBytes(std::uint64_t fileBytes, bool compressed);

#endif
