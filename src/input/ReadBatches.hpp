// The reads of one input file, handed over batch by batch in the order of the file, whatever
// its format. The loader takes reads from here and from nowhere else.
#ifndef READ_BATCHES_HPP
#define READ_BATCHES_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BackgroundWork.hpp"

// What an input turned out to be, as its bytes told.
struct InputKind {
    const char* format = "";      // "FASTA", "FASTQ", "SAM", "BAM", "CRAM"; "empty": no text
    const char* compression = ""; // "plain", "gzip", "bzip2", "xz", "zstd"; "bgzf", "cram"
};

class ReadBatches {
public:
    virtual ~ReadBatches() = default;

    // Known once the input has been opened; asked before the first batch.
    virtual InputKind kind() const = 0;

    // Replaces `reads` with the reads of the next batch; the views stay valid until the next
    // call. Returns false, with `reads` empty, once the input is exhausted.
    virtual bool next(std::vector<std::string_view>& reads) = 0;

    // Called once next() has returned false. Throws when the input was not read whole: a read
    // error, damaged compressed data or a malformed record (std::runtime_error naming the
    // file), or memory that ran out while the records were parsed (std::bad_alloc).
    virtual void finish() = 0;
};

class DecodingThreads;

struct InputSettings {
    std::string reference; // the reference FASTA for CRAM; empty: htslib's own search
    int threads = 1;       // threads that decoding one input may use
    // Longer reads are refused, naming the file and the record: the read sets hold a read's
    // length in 32 bits.
    std::uint64_t longestRead = 0xFFFFFFFF;
    // Text formats are read ahead of their parser, on a thread of their own; without, on the
    // parser's thread, for a caller that reads many small files one after another and would
    // spend more on the threads than on the reading.
    bool readAhead = true;
    // The pool that decodes BAM and CRAM; none: decoded on the reading thread.
    DecodingThreads* decoding = nullptr;
};

// The input name that stands for standard input.
constexpr const char* standardInput = "-";

// Opens the read file (standard input for "-") and recognises its format by its bytes. Throws
// std::runtime_error naming the file: "Can't open file '...'", "Unsupported format of '...'".
// Once `stop` is requested, waiting for a pipe's first bytes ends in WorkStopped and reading
// further ends the input early.
std::unique_ptr<ReadBatches> openReadFile(const std::string& path, const InputSettings& settings,
                                          const StopSignal& stop = StopSignal::never());

// Throws std::runtime_error naming the reference FASTA when it cannot be opened for reading.
void checkReference(const std::string& path);

#endif
