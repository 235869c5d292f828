// The text of a regular file that is one gzip member, inflated in chunks on several threads: the
// compressed bytes are cut into chunks of a few MiB, each decoded from the first block start
// found in it (a guess) to the first block end past the next chunk's beginning, with the bytes
// its back-references copy from before it kept as markers (MarkedInflate). A chunk's markers are
// replaced once the chunk before it has been, as its last 32 KiB are the window they name.
//
// A guess counts only once the chunk before ends exactly where it begins: the first chunk begins
// at the member's first block, so every chunk taken begins at a real one. The member's CRC-32
// (of the chunks' CRCs, combined) and size are checked against its trailer before its last chunk
// is handed on, and the trailer must end the file. Anything else, damage included, is doubt: the
// caller then decodes the file as one stream from its start, which says what is wrong, if
// anything, in its own words.
//
// isa-l inflates a chunk from its start with the window before it known faster than the marked
// decoding does (1.39 GB/s against 0.96 GB/s, FASTQ at gzip -6), but no chunk's window is known
// when it starts: the chunks begin together, and a window is the end of the whole chunk before.
// Inflating a chunk again with isa-l once its window is known costs more than replacing its
// markers and taking its CRC does (2.6 ms against 0.8 ms for 3.6 MB of text). Nor does a chunk
// go over to bytes once its markers are out of reach: in FASTQ they never are, as each header
// copies most of the one before it, back to the chunk's first (in the bench's files the last
// marker of a chunk is within 200 bytes of its end, and 7 % of its symbols are markers).
//
// The text is handed on in file order by read(), from threads of its own; or, for parsers that
// parse each chunk's text where it was inflated, each chunk is inflated by inflateChunk() on the
// thread of the parser that takes it.
#ifndef PARALLEL_GZIP_TEXT_HPP
#define PARALLEL_GZIP_TEXT_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/BackgroundWork.hpp"
#include "input/MarkedInflate.hpp"

// Below this a file's member is inflated as one stream: the threads would cost more than they
// save.
constexpr std::uint64_t leastParallelGzipBytes = std::uint64_t(16) << 20;
// The compressed bytes of a chunk: a few blocks of gzip -6 each. A chunk in flight takes about
// eight times as much (two bytes a symbol of its text), and a file has one in flight for each of
// its threads and one more.
constexpr std::uint64_t gzipChunkBytes = std::uint64_t(1) << 20;

class ParallelGzipText {
public:
    // Reads the regular file of `fileBytes` behind `fd`, which stays the caller's, on `threads`
    // threads, in chunks of `chunkBytes` of it; they stop once `stop` is requested.
    ParallelGzipText(int fd, std::uint64_t fileBytes, int threads, std::uint64_t chunkBytes,
                     const StopSignal& stop);
    ~ParallelGzipText();
    ParallelGzipText(const ParallelGzipText&) = delete;
    ParallelGzipText& operator=(const ParallelGzipText&) = delete;

    // The next bytes of the text, into [into, into + capacity): their count, 0 once the whole
    // text has been handed on; none where the file is in doubt (the bytes handed on so far are
    // still its text). Throws WorkStopped once `stop` is requested.
    std::optional<std::size_t> read(char* into, std::size_t capacity, const StopSignal& stop);
    // How far into the file the text handed on reaches, to a chunk; asked where read() is.
    std::uint64_t fileBytesHandedOn() const;

    // For parsers that inflate the chunks themselves (made with no threads of its own): the
    // chunks, none where the file is in doubt from its first bytes.
    std::uint64_t chunks() const { return chunkCount_; }
    // Where chunk `index`'s compressed bytes begin in the file.
    std::uint64_t chunkStart(std::uint64_t index) const;
    // The compressed bytes a thread reads its chunks into, kept from chunk to chunk: fresh
    // memory from the system costs a fault a page, and returning it an unmapping on every core.
    struct CompressedBytes {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
        std::uint8_t* room(std::size_t wanted);
    };
    // A parser's memory for the chunks it inflates.
    struct ChunkMemory {
        MarkedText text;
        CompressedBytes compressed;
    };
    // Chunk `index`'s text, inflated on the caller's thread into `memory`, its markers replaced
    // once the chunk before it is known. Sound: it is the member's text from where the chunks
    // before, sound too, ended. Throws WorkStopped once `stop` is requested.
    struct ChunkText {
        char* text = nullptr; // in `memory`'s text, which holds twice its bytes
        std::size_t bytes = 0;
        bool sound = false;
        // The member ends in it: no chunk after it is the member's (its last block reaches
        // over the chunks' last start).
        bool memberEnded = false;
    };
    ChunkText inflateChunk(std::uint64_t index, ChunkMemory& memory, const StopSignal& stop);
    // The text of chunk `index` before its first record, for the part that ends there; none
    // where the chunk is not taken.
    void setHead(std::uint64_t index, std::optional<std::string> head);
    // The head of the chunk after `index`, once its parser has set it: where the part of chunk
    // `index` ends. For the chunk the member ends in, empty once its trailer matches the whole
    // text and ends the file. None where that is in doubt.
    std::optional<std::string> nextHead(std::uint64_t index, const StopSignal& stop);

private:
    struct Chunk {
        MarkedText text; // after resolving, its first bytes hold the chunk's text
        std::size_t bytes = 0;
        std::uint64_t startBit = 0;
        std::uint64_t endBit = 0;
        bool memberEnded = false;
        bool failed = false;
        std::uint32_t crc = 0;
        std::unique_ptr<std::uint8_t[]> window; // the last 32 KiB of the text up to its end
        bool windowDone = false;
        bool resolved = false;
        // It begins where the chunk before ended, which was proven too, after a whole window
        // of text (its markers name one): set once the chunk before has its window.
        bool proven = false;
        std::uint64_t textBefore = 0;
        std::optional<std::string> head; // see setHead()
        bool headDone = false;
    };

    void work(const StopSignal& stop);
    // Decodes and resolves the chunk, reading it into `compressed`; false where `stop` ended a
    // wait.
    bool inflate(std::uint64_t index, Chunk& chunk, CompressedBytes& compressed,
                 const StopSignal& stop);
    void decode(std::uint64_t index, Chunk& chunk, CompressedBytes& compressed) const;
    // Replaces the markers of chunk `index` from the window before it (none for the first).
    void resolve(std::uint64_t index, Chunk& chunk, const std::uint8_t* windowBefore);
    bool trailerMatches(const Chunk& last, std::uint32_t crc, std::uint64_t textBytes) const;
    bool takeChunk(const StopSignal& stop);

    const int fd_;
    const std::uint64_t fileBytes_;
    const std::uint64_t chunkBytes_;
    std::uint64_t deflateStart_ = 0; // past the member's header
    std::uint64_t chunkCount_ = 0;
    std::size_t ahead_ = 0; // chunks decoded ahead of the one handed on, at most

    std::mutex mutex_;
    std::condition_variable handed_; // a chunk handed on: room for one more to decode
    std::vector<std::unique_ptr<Chunk>> chunks_;
    // A chunk's own wake-up, for its window, its head and its end: only its neighbours wait for
    // those, where one wake-up for every chunk had each change wake every thread to test and
    // sleep again, the late ones behind the rest.
    std::unique_ptr<std::condition_variable[]> chunkChanged_;
    // The memory of chunks handed on, for the next to decode into: fresh memory from the system
    // costs a fault a page, and returning it an unmapping on every core.
    std::vector<MarkedText> spareTexts_;
    std::uint64_t nextToDecode_ = 0;
    std::uint64_t handing_ = 0; // the chunk being handed on

    // The consumer's side.
    bool inDoubt_ = false;
    bool started_ = false;
    bool ended_ = false;
    std::size_t handedInChunk_ = 0;
    std::uint64_t textBefore_ = 0; // of the chunks before the one handed on
    std::uint32_t crc_ = 0;

    std::vector<std::unique_ptr<BackgroundWork>> workers_;
};

// Where the deflate data of the gzip member that [data, data + size) begins with starts: past
// its header and the fields that the header's flags announce; none where the bytes are not such
// a header whole.
std::optional<std::size_t> gzipHeaderBytes(const std::uint8_t* data, std::size_t size);

// The first `bytes` of the text of the gzip member that the regular file behind `fd` begins
// with, fewer where the text is shorter, inflated as one stream; none where the file is no gzip
// or that fails (the one stream that then reads it says why).
std::optional<std::string> gzipTextStart(int fd, std::size_t bytes);

#endif
