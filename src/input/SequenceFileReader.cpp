#include "input/SequenceFileReader.hpp"

#include <stdexcept>

#include "base/FileErrors.hpp"

namespace {

// "a read of 4 GiB or more" for the tool's own limit.
std::string tooLong(std::uint64_t longestRead) {
    const std::uint64_t refused = longestRead + 1;
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    return refused % GiB == 0 ? errorText("a read of ", refused / GiB, " GiB or more")
                              : errorText("a read of ", refused, " bytes or more");
}

std::string qualitiesDiffer(std::size_t qualities, std::size_t bases, bool oneLine) {
    return errorText(oneLine ? "quality line is " : "quality lines are ", qualities,
                     " bytes, the read ", bases);
}

// Each lower-case letter in upper case, every other byte as it is: a loop without branches,
// which the compiler vectorises.
void upperCase(char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        bytes[i] =
            static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 'a' - 'A' : 0));
    }
}

} // namespace

SequenceFileReader::SequenceFileReader(std::unique_ptr<ReadFileSource> source, std::string path,
                                       std::uint64_t longestRead, RecordFields fields,
                                       int placeMate, std::uint64_t recordsBefore,
                                       std::uint64_t linesBefore)
    : path_(std::move(path)), longestRead_(longestRead), fields_(fields),
      source_(std::move(source)), lines_(source_->bytes()), annotation_(fields, placeMate),
      records_(recordsBefore), linesTaken_(linesBefore) {
    startText();
}

void SequenceFileReader::readOtherRange(FileRange range) {
    source_->readOtherRange(range);
    fastq_ = false;
    records_ = 0;
    linesTaken_ = 0;
    ended_ = false;
    startText();
}

void SequenceFileReader::startText() {
    const int first = skipEmptyLines();
    if (first == '@') {
        fastq_ = true;
    } else if (first == -1) {
        ended_ = true;
    } else if (first != '>') {
        throwIfReadingFailed();
        throw fileError("Unsupported format of ", quoted(path_));
    }
}

InputKind SequenceFileReader::kind() const {
    const char* format = fastq_ ? "FASTQ" : records_ == 0 && ended_ ? "empty" : "FASTA";
    return {format, compressionName(source_->compression())};
}

bool SequenceFileReader::next(RecordBatch& batch) {
    batch.clear();
    batch_.clear();
    while (!ended_ && batch_.ends.size() < maxReads && batch_.bases.size() < maxBases) {
        if (!(fastq_ ? readFastqRecord() : readFastaRecord())) {
            ended_ = true;
            break;
        }
        batch_.ends.push_back(batch_.bases.size());
        if (fields_.annotated()) {
            batch_.annotations.ends.push_back(batch_.annotations.bytes.size());
        }
    }
    // Every FASTA and FASTQ read passes here, whether the file is read in one stream or in parts.
    if (fields_.ignoreCase) {
        upperCase(batch_.bases.data(), batch_.bases.size());
    }
    batch.addViews(batch_.bases.data(), fields_.qualities ? batch_.qualities.data() : nullptr,
                   batch_.ends, fields_.annotated() ? &batch_.annotations : nullptr);
    return batch.size() > 0;
}

void SequenceFileReader::finish() {
    // A read error or damaged compressed data may have ended the text early.
    throwIfReadingFailed();
}

// The first byte of the next line that is not empty, or -1 at the end of the text. A line that
// begins with CR but is more than a line end has been taken by then.
int SequenceFileReader::skipEmptyLines() {
    for (;;) {
        const int first = lines_.peek();
        if (first == '\n') {
            lines_.skipLine();
            ++linesTaken_;
        } else if (first == '\r') {
            emptyOrNot_.clear();
            lines_.appendLine(emptyOrNot_);
            ++linesTaken_;
            if (!emptyOrNot_.empty()) {
                return first;
            }
        } else {
            return first;
        }
    }
}

// A header line, then sequence lines up to the next header; an empty line adds nothing.
bool SequenceFileReader::readFastaRecord() {
    if (lines_.peek() == -1) {
        return false;
    }
    ++records_;
    if (fields_.qualities) {
        throw fileError("FASTA record ", records_, " in ", quoted(path_),
                        " has no qualities; --qualities needs them");
    }
    takeHeader();
    const std::size_t readStart = batch_.bases.size();
    for (int next = lines_.peek(); next != '>' && next != -1; next = lines_.peek()) {
        appendSequenceLine(readStart);
        ++linesTaken_;
    }
    return true;
}

// A header line, sequence lines up to the separator line that begins with '+', then quality
// lines until there are as many qualities as bases. A quality line may begin with '@' or '+'.
bool SequenceFileReader::readFastqRecord() {
    const int first = skipEmptyLines();
    if (first == -1) {
        return false;
    }
    ++records_;
    if (first != '@') {
        // A line that begins with CR and is more than a line end has been taken already.
        throwMalformed(first == '\r' ? linesTaken_ : linesTaken_ + 1,
                       "the header does not begin with '@'");
    }
    takeHeader();
    const std::size_t readStart = batch_.bases.size();
    std::uint64_t sequenceLines = 0;
    for (int next = lines_.peek(); next != '+'; next = lines_.peek()) {
        if (next == -1) {
            throwMalformed(linesTaken_ + 1, "the file ends before the '+' line");
        }
        appendSequenceLine(readStart);
        ++linesTaken_;
        ++sequenceLines;
    }
    lines_.skipLine();
    ++linesTaken_;
    const std::size_t bases = batch_.bases.size() - readStart;
    std::size_t qualities = 0;
    // Where the qualities do not match a read on one line, the fault is most likely a first
    // quality line of another length, which later lines then add to or follow.
    std::size_t firstLine = 0;
    const std::uint64_t firstLineNumber = linesTaken_ + 1;
    // Quality lines are kept only when wanted; else only their lengths are taken.
    const std::size_t qualityStart = batch_.qualities.size();
    while (qualities < bases) {
        std::size_t length = 0;
        if (fields_.qualities) {
            // More qualities than bases make the record malformed however long the line goes.
            const bool line = lines_.appendLine(batch_.qualities, [&](std::size_t size) {
                if (size - qualityStart > bases) {
                    if (sequenceLines == 1 && qualities > 0) {
                        throwMalformed(firstLineNumber, qualitiesDiffer(firstLine, bases, true));
                    }
                    // Only the part of the line read so far is known.
                    throwMalformed(
                        linesTaken_ + 1,
                        errorText(qualities == 0 ? "quality line is" : "quality lines are",
                                  " more than ", bases, " bytes, the read ", bases));
                }
            });
            if (!line) {
                throwCutShort(qualities, bases);
            }
            length = batch_.qualities.size() - qualityStart - qualities;
        } else if (!lines_.measureLine(length)) {
            throwCutShort(qualities, bases);
        }
        ++linesTaken_;
        if (qualities == 0) {
            firstLine = length;
        }
        qualities += length;
    }
    if (qualities != bases) {
        if (sequenceLines == 1) {
            throwMalformed(firstLineNumber, qualitiesDiffer(firstLine, bases, true));
        }
        throwMalformed(linesTaken_, qualitiesDiffer(qualities, bases, false));
    }
    return true;
}

// The first header is looked at for a CR within it: a text whose lines end in CR alone (old
// Mac files) is one line, which would read as one record without bases.
void SequenceFileReader::takeHeader() {
    ++linesTaken_;
    const bool first = records_ == 1;
    if (!fields_.annotated()) {
        if (!first) {
            lines_.skipLine();
        } else if (lines_.skipLineFindingCr()) {
            throwCrLineEnds();
        }
        return;
    }
    header_.clear();
    std::size_t looked = 0;
    lines_.appendLine(header_, [&](std::size_t size) {
        if (first && header_.find('\r', looked) < size) {
            throwCrLineEnds();
        }
        looked = size;
    });
    const std::string fault =
        annotation_.append(std::string_view(header_).substr(1), batch_.annotations.bytes);
    if (!fault.empty()) {
        throwMalformed(linesTaken_, fault);
    }
}

void SequenceFileReader::throwCrLineEnds() {
    throwMalformed(linesTaken_, "a carriage return (CR) inside the line: the text's lines end in "
                                "CR alone, as old Mac files do; make them LF (tr '\\r' '\\n')");
}

void SequenceFileReader::appendSequenceLine(std::size_t readStart) {
    lines_.appendLine(batch_.bases, [&](std::size_t size) {
        if (size - readStart > longestRead_) {
            throwReadTooLong();
        }
    });
}

void SequenceFileReader::throwIfReadingFailed() {
    source_->close();
    source_->throwIfFailed();
}

void SequenceFileReader::throwMalformed(std::uint64_t line, const std::string& fault) {
    // A read error or damaged compressed data cuts a record short: that is the fault to report.
    throwIfReadingFailed();
    throw fileError("malformed record ", records_, " in ", quoted(path_), ": line ", line, ": ",
                    fault);
}

void SequenceFileReader::throwCutShort(std::size_t qualities, std::size_t bases) {
    if (qualities == 0) {
        throwMalformed(linesTaken_ + 1, "the file ends before the quality line");
    }
    throwMalformed(linesTaken_ + 1, errorText("the file ends after ", qualities, " of the read's ",
                                              bases, " qualities"));
}

void SequenceFileReader::throwReadTooLong() {
    throwIfReadingFailed();
    throw std::length_error(
        errorText(tooLong(longestRead_), ": record ", records_, " in ", quoted(path_)));
}
