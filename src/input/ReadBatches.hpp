// The reads of one input file, handed over batch by batch in the order of the file, whatever
// its format. The loader takes reads from here and from nowhere else.
#ifndef READ_BATCHES_HPP
#define READ_BATCHES_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What an input turned out to be, as its bytes told.
// What an alignment input (SAM, BAM, CRAM) held beside its reads, which tells where reads that
// another file has went: the flags of its primary records, and the records that are not reads
// of their own.
struct AlignmentCensus {
    bool alignments = false;
    std::uint64_t unmapped = 0;   // primary records with FLAG 0x4
    std::uint64_t qcFailed = 0;   // primary records with FLAG 0x200
    std::uint64_t notPrimary = 0; // secondary and supplementary records, which are skipped
};

struct InputKind {
    const char* format = "";      // "FASTA", "FASTQ", "SAM", "BAM", "CRAM"; "empty": no text
    const char* compression = ""; // "plain", "gzip", "bzip2", "xz", "zstd"; "bgzf", "cram"
};

// Writes the read's bytes, in some form of the same length, to `to`.
using ReadForm = void (*)(std::string_view read, char* to);
// Writes a read and its qualities, of the read's length, in some form of the same lengths: the
// bases to `bases`, the qualities to `qualities`.
using RecordForm = void (*)(std::string_view read, std::string_view quality, char* bases,
                            char* qualities);

// The annotations of a batch's records, one after the other, and where each ends.
struct RecordAnnotations {
    std::string bytes;
    std::vector<std::size_t> ends;

    void clear() {
        bytes.clear();
        ends.clear();
    }
};

// The records of one batch, as the reader hands them over: views into its memory, each record's
// read and the fields asked for beside it. A field the records do not carry stays empty.
struct RecordBatch {
    std::vector<std::string_view> reads;
    std::vector<std::string_view> qualities;   // of each read, of the read's length
    std::vector<std::string_view> annotations; // of each read (RecordAnnotation.hpp)

    std::size_t size() const { return reads.size(); }
    void clear() {
        reads.clear();
        qualities.clear();
        annotations.clear();
    }
    // Adds views of the reads that end at `ends` in `bases`, one after the other, and of their
    // qualities at the same places in `qualities` where it is given, and of their annotations
    // where the records carry them.
    void addViews(const char* bases, const char* qualities, const std::vector<std::size_t>& ends,
                  const RecordAnnotations* annotations = nullptr) {
        std::size_t begin = 0;
        for (const std::size_t end : ends) {
            reads.emplace_back(bases + begin, end - begin);
            if (qualities != nullptr) {
                this->qualities.emplace_back(qualities + begin, end - begin);
            }
            begin = end;
        }
        if (annotations != nullptr) {
            begin = 0;
            for (const std::size_t end : annotations->ends) {
                this->annotations.emplace_back(annotations->bytes.data() + begin, end - begin);
                begin = end;
            }
        }
    }
    // Drops the first `count` records, which were handed over before.
    void dropFirst(std::size_t count) {
        const auto dropped = static_cast<std::ptrdiff_t>(count);
        reads.erase(reads.begin(), reads.begin() + dropped);
        if (!qualities.empty()) {
            qualities.erase(qualities.begin(), qualities.begin() + dropped);
        }
        if (!annotations.empty()) {
            annotations.erase(annotations.begin(), annotations.begin() + dropped);
        }
    }
};

// The memory of the records a reader gathers for a batch: the reads' bases one after the other,
// their qualities likewise where they are wanted, where each read ends, and their annotations.
struct RecordBytes {
    std::string bases;
    std::string qualities; // as long as `bases`, when wanted
    std::vector<std::size_t> ends;
    RecordAnnotations annotations; // when the records carry them

    void clear() {
        bases.clear();
        qualities.clear();
        ends.clear();
        annotations.clear();
    }
};

// How far the reading of a file has come: the bytes of the file read so far, of its size; a size
// of 0 where none is known, as for a pipe.
struct ReadPosition {
    std::uint64_t bytes = 0;
    std::uint64_t size = 0;
};

class ReadBatches {
public:
    virtual ~ReadBatches() = default;

    // Known once the input has been opened; asked before the first batch.
    virtual InputKind kind() const = 0;

    // Replaces `batch` with the records of the next batch, with the fields the input was opened
    // for; the views stay valid until the next call. Returns false, with the batch empty, once
    // the input is exhausted.
    virtual bool next(RecordBatch& batch) = 0;

    // Called once next() has returned false. Throws when the input was not read whole: a read
    // error, damaged compressed data or a malformed record (std::runtime_error naming the
    // file), or memory that ran out while the records were parsed (std::bad_alloc).
    virtual void finish() = 0;

    // The most bases the input can hold, where the size of its text tells (four-line FASTQ:
    // half of it, each base having its quality), or 0 where it does not. Known before the first
    // batch.
    virtual std::uint64_t mostBases() const { return 0; }

    // Whether the reads come in the settings' read form (with their qualities: in its record
    // form) rather than as they stand in the file.
    virtual bool inReadForm() const { return false; }

    // Of alignment input, the records it held beside the reads it gave; known once next() has
    // returned false.
    virtual AlignmentCensus census() const { return {}; }

    // For the progress on a terminal, asked between batches: no more than a system call.
    virtual ReadPosition position() const { return {}; }
};

// The input name that stands for standard input.
constexpr const char* standardInput = "-";

#endif
