// The text of one read file, made from its bytes: the bytes themselves where they are plain
// text, else decompressed as their first bytes say (gzip, BGZF, bzip2, xz, zstd), here or, for a
// BGZF file, on decoding threads. Damaged or cut-short compressed data is a failure, never
// the end of the text.
#ifndef TEXT_DECODING_HPP
#define TEXT_DECODING_HPP

#include <cstddef>
#include <memory>
#include <string>

#include "input/Decompressors.hpp"
#include "input/ParallelGzipText.hpp"
#include "input/ReadFileBytes.hpp"

struct BGZF;
class DecodingThreads;

// Threads that may decode a BGZF file many blocks at once. A regular file is given them: its
// reads never wait long. A pipe's BGZF is inflated member by member where the file is read,
// since only there can a stop request end a wait for bytes that may never come.
struct BlockDecoding {
    DecodingThreads* threads = nullptr; // none: every input is decoded where it is read
    int queue = 0;                      // decoded blocks that may wait for the reader
    // The most memory a decoder's window may take (a zstd frame's).
    std::uint64_t mostWindowBytes = defaultDecoderWindowBytes;
    // A regular file of `fileBytes` that is one gzip member is inflated in chunks of
    // `chunkBytes` on this many threads; fewer than two: as one stream.
    int memberThreads = 0;
    std::uint64_t fileBytes = 0;
    std::uint64_t chunkBytes = std::uint64_t(1) << 20;
};

class TextDecoding {
public:
    using Block = ReadFileBytes::Block;

    // The text of `bytes`, `blockBytes` at a time; BGZF on `blocks`' threads where given.
    TextDecoding(ReadFileBytes& bytes, std::size_t blockBytes, BlockDecoding blocks);
    ~TextDecoding();
    TextDecoding(const TextDecoding&) = delete;
    TextDecoding& operator=(const TextDecoding&) = delete;

    // Fills the block, of `blockBytes`, with the next bytes of the text; false, with the block
    // empty, once the text has ended. Throws what reading or decoding fails with.
    bool produce(Block& block, const StopSignal& stop);

    // The container the input came in, known once the first block has been produced.
    Compression compression() const { return compression_; }

    // Another range of the file, as a text of its own.
    void restart() { textEnded_ = false; }

private:
    bool startText(Block& block, const StopSignal& stop);
    void readFirstLine(Block& block, const StopSignal& stop);
    bool startDecompressing(Block& block, const StopSignal& stop);
    bool producePlain(Block& block, const StopSignal& stop);
    bool produceDecompressed(Block& block, const StopSignal& stop);
    // The member in chunks on threads, until the text ends or is in doubt.
    bool produceInChunks(Block& block, const StopSignal& stop);
    // One stream after the chunks were in doubt: the text they handed on is decoded again,
    // and left out.
    bool produceAfterChunks(Block& block, const StopSignal& stop);
    // htslib's BGZF reader on the decoding threads, when the file is BGZF and threads are there.
    bool startOnThreads();
    bool produceOnThreads(Block& block);

    ReadFileBytes& bytes_;
    const std::size_t blockBytes_;
    const BlockDecoding blocks_;
    BGZF* bgzf_ = nullptr; // the reader on the decoding threads, once started; it owns the file

    bool started_ = false;
    bool textEnded_ = false;
    Compression compression_ = Compression::NONE;
    std::unique_ptr<Decompressor> decompressor_; // none for plain text
    std::string kind_;                           // of compression, for messages
    Block compressed_;                           // the compressed bytes being decoded
    ConstByteSpan in_{};                         // those of them not decoded yet
    bool memberOpen_ = false;
    bool mayHoldOutput_ = false;
    bool firstLineHandedOn_ = false;
    std::unique_ptr<ParallelGzipText> chunks_; // while the member is inflated in chunks
    std::uint64_t handedInChunks_ = 0;         // text that the one stream leaves out
};

#endif
