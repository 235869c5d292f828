// FASTA and FASTQ records, read from the lines of the file's text. Empty lines before, between
// and after records are no part of any record, and the first line that is not empty tells FASTA
// ('>') from FASTQ ('@').
#ifndef SEQUENCE_FILE_READER_HPP
#define SEQUENCE_FILE_READER_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/HeaderAnnotation.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileStream.hpp"
#include "input/RecordFields.hpp"
#include "input/TextLines.hpp"

class SequenceFileReader : public ReadBatches {
public:
    // Throws std::runtime_error "Unsupported format of 'FILE'" when the text is neither FASTA nor
    // FASTQ. Each read comes with the fields asked for: with qualities, its quality string, and a
    // FASTA record is an error; with an annotation, the fields its header tells
    // (HeaderAnnotation.hpp), `placeMate` the mate number of records whose header tells none.
    // Where the source is a later part of the file, `recordsBefore` are the records before it
    // and `linesBefore` the lines, so that messages number records and lines as in the whole
    // file.
    SequenceFileReader(std::unique_ptr<ReadFileSource> source, std::string path,
                       std::uint64_t longestRead, RecordFields fields = {}, int placeMate = 0,
                       std::uint64_t recordsBefore = 0, std::uint64_t linesBefore = 0);

    // Throws as soon as a record is malformed or holds a read longer than the longest allowed,
    // naming the file and the record; for a malformed record also the line and what is wrong.
    bool next(RecordBatch& batch) override;
    // Once the text has been read whole, reads another range of the same regular file as a file
    // of its own, in the memory the reader has: for a parser that parses one part of a file
    // after another. Its source must read a range without read-ahead.
    void readOtherRange(FileRange range);
    void finish() override;
    // The lines of the text taken so far, empty ones too.
    std::uint64_t lines() const { return linesTaken_; }
    InputKind kind() const override;
    ReadPosition position() const override { return source_->position(); }

private:
    static constexpr std::size_t maxReads = 4096;
    static constexpr std::size_t maxBases = std::size_t(1) << 20;

    // Tells FASTA from FASTQ by the first line that is not empty.
    void startText();
    int skipEmptyLines();
    bool readFastaRecord();
    bool readFastqRecord();
    // Takes the header line, and with an annotation, the fields it tells.
    void takeHeader();
    [[noreturn]] void throwCrLineEnds();
    void appendSequenceLine(std::size_t readStart);
    void throwIfReadingFailed();
    [[noreturn]] void throwMalformed(std::uint64_t line, const std::string& fault);
    [[noreturn]] void throwCutShort(std::size_t qualities, std::size_t bases);
    [[noreturn]] void throwReadTooLong();

    const std::string path_;
    const std::uint64_t longestRead_;
    const RecordFields fields_;
    std::unique_ptr<ReadFileSource> source_;
    TextLines lines_;
    bool fastq_ = false;
    RecordBytes batch_;
    HeaderAnnotation annotation_;
    std::string header_;
    std::string emptyOrNot_; // a line that begins with CR, which may be all line end
    std::uint64_t records_;
    std::uint64_t linesTaken_;
    bool ended_ = false;
};

#endif
