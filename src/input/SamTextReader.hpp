// SAM text, from the project's own byte source (plain or in any compressed container it
// decodes), its lines parsed by htslib.
#ifndef SAM_TEXT_READER_HPP
#define SAM_TEXT_READER_HPP

#include <memory>
#include <string>
#include <string_view>

#include "input/AlignmentBatch.hpp"
#include "input/HtsHandles.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileStream.hpp"
#include "input/TextLines.hpp"

// Whether text that begins so is SAM: its first line is a header line, or an alignment line
// (SAM without its header, as `samtools view` writes it). `text` holds the whole first line, or
// at least its first nine fields.
bool startsSamText(std::string_view text);

class SamTextReader : public ReadBatches {
public:
    // Reads the header lines. Throws std::runtime_error naming the file when they do not parse.
    // Each read comes with the fields asked for: with qualities, its QUAL, and a record whose
    // QUAL is '*' is an error.
    SamTextReader(std::unique_ptr<ReadFileSource> source, std::string path, RecordFields fields,
                  std::string reference = {});
    ~SamTextReader() override;

    // Throws as soon as a line is not a SAM record, the text could not be read whole, or a
    // primary record does not hold its whole read.
    bool next(RecordBatch& batch) override;
    void finish() override {}
    AlignmentCensus census() const override { return batch_.census(); }
    InputKind kind() const override { return {"SAM", compressionName(source_->compression())}; }
    ReadPosition position() const override { return source_->position(); }

private:
    bool readLine();
    void addReferencesNamed();
    void throwIfReadingFailed();

    const std::string path_;
    std::unique_ptr<ReadFileSource> source_;
    TextLines lines_;
    std::string line_;
    kstring_t parsed_ = KS_INITIALIZE; // the line as htslib parses it, in place
    std::uint64_t lineNumber_ = 0;
    SamHeaderPtr header_;
    BamRecordPtr record_;
    AlignmentBatch batch_;
    bool learnReferences_ = false; // the header declares no references
    bool ended_ = false;
};

#endif
