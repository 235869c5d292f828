// Parallel parsing in chunks, with the records handed on in order: a regular FASTQ file of
// four-line records, uncompressed or in BGZF blocks, parsed on several threads: its text cut into
// parts at record starts, each part read by a record reader of its own, and the reads handed on in
// the order of the file. A part is taken only once the part before it has ended with a whole record
// exactly where it begins, so the reads are those of one reader over the whole file. Where that
// fails (a cut that was no record start, a malformed record, a read error), one reader takes the
// file on from the start of that part, and its reads and its error are the answer.
//
// A file of one gzip member is parsed so too, in the chunks it is inflated in (ParallelGzipText):
// each parser inflates its chunks, and its part reaches from the first record start in the
// chunk's text to the first in the next chunk's. Where that fails, one reader takes the file
// on from its start as one stream, and the reads already handed on are left out.
#ifndef SPLIT_FASTQ_READER_HPP
#define SPLIT_FASTQ_READER_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/BackgroundWork.hpp"
#include "base/HandOver.hpp"
#include "input/BgzfBlocks.hpp"
#include "input/FileText.hpp"
#include "input/HtsHandles.hpp"
#include "input/MarkedInflate.hpp"
#include "input/ParallelGzipText.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/ReadFileStream.hpp"
#include "input/RecordFields.hpp"
#include "input/SequenceFileReader.hpp"

// The parts for a regular file of `textBytes` of text, plain or in `blocks` of BGZF: parts of a
// few MiB, as many parsers as the settings' parsers and parsing memory allow.
FilePartsPlan filePartsPlan(std::uint64_t textBytes, const InputSettings& settings,
                            const BgzfBlocks* blocks = nullptr);

class SplitFastqReader : public ReadBatches {
public:
    // Takes ownership of the open file behind `fd`, a regular file of `fileBytes` whose first
    // records are of four lines, and of the table of its BGZF `blocks` (none: plain text), or
    // of the `chunks` of its gzip member, which has no threads of its own.
    SplitFastqReader(HFilePtr file, int fd, std::string path, std::uint64_t fileBytes,
                     std::unique_ptr<BgzfBlocks> blocks, FilePartsPlan plan,
                     const InputSettings& settings, const StopSignal& stop,
                     std::unique_ptr<ParallelGzipText> chunks = nullptr);
    ~SplitFastqReader() override;
    SplitFastqReader(const SplitFastqReader&) = delete;
    SplitFastqReader& operator=(const SplitFastqReader&) = delete;

    InputKind kind() const override;
    bool next(RecordBatch& batch) override;
    void finish() override;
    bool inReadForm() const override;
    std::uint64_t mostBases() const override { return textBytes_ / 2; }
    // The parts handed on so far, as a share of the file's bytes.
    ReadPosition position() const override;

private:
    // A piece's bytes, kept from batch to batch: they are written in place, so they are never
    // cleared to zeros first, and they come back fresh from the system (page faults, and the
    // unmapping of a large block on every core) only when a batch outgrows them.
    struct PieceBytes {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
        // Room for `bytes`, whose old contents are gone.
        void setSize(std::size_t bytes);
    };
    // The reads of a part, a batch at a time; the last of a part ends it.
    struct Piece {
        PieceBytes bases;
        PieceBytes qualities; // as long as bases, when wanted
        std::vector<std::size_t> ends;
        RecordAnnotations annotations; // when the records carry them
        bool partEnd = false;
        bool failed = false;  // the part did not end with a whole record at its end
        bool textEnd = false; // no part after it holds text (a gzip member ended in it)
        std::uint64_t partStart = 0;
        std::uint64_t lines =
            0; // of the whole part, so that line numbers count from the file's start
    };
    struct Parser {
        // Pieces of about a part's bytes in all wait to be handed on; those handed on come
        // back, with their memory, to be filled again.
        HandOver<Piece> filled;
        HandOver<Piece> spare;
        std::string search;                     // where part starts are looked for
        FileText searched;                      // what they are looked for in
        ParallelGzipText::ChunkMemory inflated; // a gzip chunk's
        BackgroundWork work;
        Parser(const StopSignal& stop, int fd, const BgzfBlocks* blocks, const std::string& path,
               std::uint64_t partBytes)
            : filled(static_cast<std::size_t>(partBytes)), spare(SIZE_MAX),
              searched(fd, blocks, path), work(stop) {}
    };

    // Where part `part` begins, or noRecordStart when no record starts in it (the part before
    // reaches over it).
    std::uint64_t partStart(std::uint64_t part, Parser& parser) const;
    void parseParts(Parser& parser, std::uint64_t first, const StopSignal& stop);
    // The same for the chunks of a gzip member, taken in order by whichever parser is free.
    void parseChunks(Parser& parser, int parserIndex, const StopSignal& stop);
    // The parser of part `part`, once one has taken it; none where `stop_` ended the wait.
    Parser* partParser(std::uint64_t part);
    // Where the first record in a gzip chunk's text begins, and so its part; none where no
    // record begins in its first bytes.
    std::optional<std::uint64_t> chunkRecordStart(const ParallelGzipText::ChunkText& chunk,
                                                  Parser& parser) const;
    // Where the records of the chunk's text from its part's `start` on that the text holds whole
    // are followed by its last few, a record's start in its last bytes; `start` where none is
    // found there.
    std::uint64_t lastRecordsStart(const ParallelGzipText::ChunkText& chunk, std::uint64_t start,
                                   Parser& parser) const;
    // One parser's reader, kept from part to part with its memory.
    struct PartReader {
        std::unique_ptr<SequenceFileReader> reader;
        ReadFileSource* source = nullptr; // the reader's
    };
    bool parsePart(Parser& parser, PartReader& part, FileRange range, const StopSignal& stop);
    // Copies a batch of the part's reader to the piece, in the settings' form where there is one.
    void writeReads(const RecordBatch& batch, Piece& piece) const;
    void writeRecords(const RecordBatch& batch, Piece& piece) const;
    // The annotations were written by the part's reader, on the parser's thread too.
    static void writeAnnotations(const RecordBatch& batch, Piece& piece);
    void hand(Parser& parser, Piece piece, const StopSignal& stop);
    Piece takeSpare(Parser& parser);
    // Takes the file on in one reader from where the part that failed begins.
    void continueInOneReader(std::uint64_t start);

    HFilePtr file_;
    const int fd_;
    const std::string path_;
    const std::unique_ptr<BgzfBlocks> blocks_;
    std::unique_ptr<ParallelGzipText> chunks_; // gzip's, until one reader takes over
    const Compression compression_;
    const std::uint64_t fileBytes_;
    const std::uint64_t textBytes_;
    const FilePartsPlan plan_;
    const std::uint64_t parts_;
    const std::uint64_t longestRead_;
    const bool readAhead_;
    const std::size_t oneStreamBlockBytes_; // of a gzip member's one stream
    const RecordFields fields_;
    const int placeMate_;
    const ReadForm readForm_;
    const RecordForm recordForm_;
    const StopSignal& stop_;

    // The consumer's side: the part being handed on, and the reads before it.
    std::uint64_t part_ = 0;
    std::uint64_t recordsBefore_ = 0;
    std::uint64_t linesBefore_ = 0;
    std::uint64_t handedInPart_ = 0;
    Piece current_;
    bool haveCurrent_ = false;
    std::unique_ptr<ReadBatches> oneReader_; // after a part failed
    std::uint64_t toSkip_ = 0;               // reads of it already handed on

    // A gzip chunk goes to the first parser free for it, not to one chosen in turn: a chunk
    // waits for the window and the head of its neighbours, so a parser that one of them kept
    // late would keep its next chunk late too, and the chunks after that one.
    std::mutex chunkTaking_;
    std::condition_variable chunkTaken_;
    std::uint64_t nextChunk_ = 0;
    std::vector<int> chunkParsers_; // -1 for a chunk not yet taken
    // Last, so that the parsers' threads are joined before what they share goes.
    std::vector<std::unique_ptr<Parser>> parsers_;
};

#endif
