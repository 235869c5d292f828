// The text under the record readers, in blocks: one read file (regular file, pipe, terminal or
// /dev/stdin), decompressed when its first bytes say so, read exactly once and, unless asked
// otherwise, ahead of the parser on a thread of its own. Unlike a plain ifstream it never mistakes
// a read error or damaged compressed data for the end of the input: the failure is kept and
// reported. Where the bytes come from is ReadFileBytes', what they decode to TextDecoding's.
#ifndef READ_FILE_STREAM_HPP
#define READ_FILE_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "base/BackgroundWork.hpp"
#include "input/BlockHandOver.hpp"
#include "input/Decompressors.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileBytes.hpp"
#include "input/TextDecoding.hpp"

// What became of the reading: written where the file is read (the reading thread, or the
// reader's own thread without read-ahead), read by the owner once the buffer that did the
// reading has been destroyed.
struct ReadOutcome {
    std::mutex mutex;
    std::exception_ptr failure; // none while nothing went wrong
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
    Compression compression() const { return decoding_.compression(); }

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

    ReadPosition position() const { return {bytes_.bytesRead(), bytes_.wholeSize()}; }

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
    // Keeps the failure being handled for the owner, as it cannot be thrown to it from where it
    // happened: nothing may leave the reading thread, where an escaping exception would end the
    // process. Keeping it needs no memory, which may have run out.
    void noteFailure();

    const std::size_t blockBytes_;
    const bool readAhead_;
    ReadOutcome& outcome_;
    const StopSignal& stop_; // the owner's, for reading without read-ahead
    // Touched only where the file is read.
    ReadFileBytes bytes_;
    TextDecoding decoding_;

    // The text, from where the file is read to the parser.
    BlockHandOver text_;
    bool finished_ = false; // without read-ahead: the text has been read to its end
    Block current_;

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

    // Of a source still open.
    ReadPosition position() const { return buffer_ ? buffer_->position() : ReadPosition{}; }

    // See ReadFileBuffer::readOtherRange.
    void readOtherRange(FileRange range) { buffer_->readOtherRange(range); }

    // Rethrows what reading failed with, where it did: an error naming the file, or a lack of
    // memory. Call once the source has been closed, or at any time where it reads without
    // read-ahead.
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
