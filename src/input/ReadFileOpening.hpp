// Opening a read file as the reader of its format, whichever it is.
#ifndef READ_FILE_OPENING_HPP
#define READ_FILE_OPENING_HPP

#include <cstdint>
#include <memory>
#include <string>

#include "base/BackgroundWork.hpp"
#include "input/Decompressors.hpp"
#include "input/HtsHandles.hpp"
#include "input/InputShape.hpp"
#include "input/ParallelGzipText.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadDigest.hpp"
#include "input/RecordFields.hpp"
#include "input/StreamRelay.hpp"

class DecodingThreads;

// How a FASTQ file of known size is cut into parts for its parsers: a sixteenth of its text
// a part, within bounds, and the parts' bytes that a parser holds at once.
struct PartSizes {
    std::uint64_t leastPartBytes = 0;
    std::uint64_t mostPartBytes = 0;
    std::uint64_t leastParts = 0; // fewer parts are not worth the threads
    std::uint64_t partsPerParser = 0;
};

// How one file is parsed in parts: the size of a part, and the threads that parse them.
struct FilePartsPlan {
    std::uint64_t partBytes = 0;
    int parsers = 0; // fewer than two: the file is read as one stream
};

// How one file is read, as the run plan decides from its shape.
struct FileReading {
    // The table of a BGZF file's blocks is looked for, so that its text may be parsed in parts.
    bool bgzfBlockTable = false;
    // Blocks of compressed text are decoded ahead on the decoding pool: those of a regular
    // file, whose reading never waits on a writer.
    bool blockDecoding = false;
    // Threads that inflate a regular file of one gzip member in chunks; fewer than two: it is
    // inflated as one stream.
    int gzipMemberThreads = 0;
    std::uint64_t gzipChunkBytes = ::gzipChunkBytes;
    // The blocks that text read as one stream is read in.
    std::size_t readBlockBytes = std::size_t(1) << 20;
    // The parts of plain text; those of BGZF text are fitted to it once its table is read.
    FilePartsPlan parts;
};

struct InputSettings {
    std::string reference; // the reference FASTA for CRAM; empty: htslib's own search
    // Where htslib indexes a reference that a CRAM's header names and that has no index beside
    // it; empty: beside it.
    std::string tempDir;
    // Parsers of a plain FASTQ file read in parts, at most; fewer than two: one stream.
    int parsers = 0;
    PartSizes parts;
    // Blocks of compressed text, BAM blocks and CRAM containers decoded ahead on the decoding
    // pool, at most.
    int decodingQueue = 2;
    // The most memory the decoder's window may take: a zstd frame made with --long asks for
    // more than zstd's default; the run plan allows what the budget holds.
    std::uint64_t decoderWindowBytes = defaultDecoderWindowBytes;
    int bamQueue = 2;
    int cramQueue = 2;
    // Longer reads are refused, naming the file and the record: the read sets hold a read's
    // length in 32 bits.
    std::uint64_t longestRead = 0xFFFFFFFF;
    // Text formats are read ahead of their parser, on a thread of their own; without, on the
    // parser's thread, for a caller that reads many small files one after another and would
    // spend more on the threads than on the reading.
    bool readAhead = true;
    // The pool that decodes BAM and CRAM; none: decoded on the reading thread.
    DecodingThreads* decoding = nullptr;
    // What each record comes with beside its bases; a record without a field asked for is an
    // error naming the file.
    RecordFields fields = {};
    // The mate number (1 or 2) of the records whose names and comments tell none, where the
    // file's place on its side tells it (a side of two FASTQ files: the first holds mates 1,
    // the second mates 2); 0: none.
    int placeMate = 0;
    // The memory that parsing a plain FASTQ file in parts, on several of the threads, may take
    // beside its reads; too little for two parts: one stream.
    std::uint64_t parsingMemory = 0;
    // What the threads that inflate and parse a gzip member in chunks may hold: the parsing
    // memory, or more for a digest, which holds no reads beside them.
    std::uint64_t gzipMemory = 0;
    // What the table of a BGZF file's blocks may take of the parsing memory.
    std::uint64_t bgzfTableBytes = 0;
    // Where the reads are copied on the way anyway, as by the parsers of a file parsed in parts,
    // they are written in this form (as long as the read) there, on those threads, instead of
    // as they stand; the reads then say so (ReadBatches::inReadForm). None: as they stand.
    ReadForm readForm = nullptr;
    // The same for reads with their qualities.
    RecordForm recordForm = nullptr;
    // This file's own: set from its shape, before it is opened as the reader of its format.
    FileReading reading;
};

// An input open, its shape recognised and its first bytes kept for the reader built on it.
struct RecognisedInput {
    std::string path;
    InputShape shape;
    HFilePtr file;
    int fd = -1; // the file's, closed with it
    // What the file is read through where it is no regular file; last, so that it stops
    // before the file closes, and no reader of the file waits for bytes at the close.
    std::unique_ptr<StreamRelay> relay;
};

// An input as its first bytes tell: a read file, its reads still to come, or a digest file,
// read whole.
struct OpenedInput {
    InputKind kind;
    std::unique_ptr<ReadBatches> reads; // none for a digest file
    ReadDigest digest;                  // of a digest file: its lines summed
};

// Opens the input (standard input for "-") and recognises its shape by the file and its first
// bytes, which a pipe gives only once: they stay with the input. Throws std::runtime_error
// naming the file: "Can't open file '...': " and the reason, "Can't read file '...'". A pipe,
// FIFO, terminal or socket is read through a relay of its own, which `stop` ends: once it is
// requested, waiting for a FIFO's writer or for a pipe's bytes ends in WorkStopped, here or in
// any reader of the input.
RecognisedInput recogniseInput(const std::string& path,
                               const StopSignal& stop = StopSignal::never());

// Whether the recognised input begins as a digest file does, its first line a digest kind and a
// tab, as far as the bytes read in recognising it tell: nothing more is awaited from a stream,
// and what is damaged or asks for a large window is left to its reader to tell. False for a
// digest file whose first line those bytes do not hold; openInput tells it by its reader.
bool beginsAsDigestFile(RecognisedInput& input);

// The reader of the recognised input's format, read as `settings.reading` says. Throws
// std::runtime_error naming the file: "Unsupported format of '...'", and the faults of a digest
// file. Once `stop` is requested, reading further ends the input early.
OpenedInput openInput(RecognisedInput input, const InputSettings& settings,
                      const StopSignal& stop = StopSignal::never());

// Both in one, for a caller whose reading of the file is the same whatever its shape.
OpenedInput openInput(const std::string& path, const InputSettings& settings,
                      const StopSignal& stop = StopSignal::never());

// The same for an input that must be a read file: a digest file is refused, naming the file.
std::unique_ptr<ReadBatches> openReadFile(RecognisedInput input, const InputSettings& settings,
                                          const StopSignal& stop = StopSignal::never());
std::unique_ptr<ReadBatches> openReadFile(const std::string& path, const InputSettings& settings,
                                          const StopSignal& stop = StopSignal::never());

#endif
