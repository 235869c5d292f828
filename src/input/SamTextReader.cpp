#include "input/SamTextReader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <stdexcept>

#include <htslib/kstring.h>

#include "base/FileErrors.hpp"

namespace {

bool startsSamHeader(std::string_view text) {
    static const std::array<std::string_view, 5> headerLines = {"@HD\t", "@SQ\t", "@RG\t", "@PG\t",
                                                                "@CO\t"};
    for (const std::string_view line : headerLines) {
        if (text.substr(0, line.size()) == line) {
            return true;
        }
    }
    return false;
}

bool isNumber(std::string_view field, bool mayHaveSign) {
    if (mayHaveSign && !field.empty() && (field.front() == '-' || field.front() == '+')) {
        field.remove_prefix(1);
    }
    return !field.empty() &&
           std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// QNAME FLAG RNAME POS MAPQ CIGAR RNEXT PNEXT TLEN SEQ QUAL and perhaps tags, tab-separated, with
// the numbers that htslib reads as numbers. No FASTA or FASTQ can begin so: a QNAME never begins
// with '>' or '@'. A line longer than `text` is judged by the fields before its SEQ.
bool startsSamAlignment(std::string_view text) {
    if (text.empty() || text.front() == '>' || text.front() == '@') {
        return false;
    }
    const std::size_t lineEnd = text.find('\n');
    const bool whole = lineEnd != std::string_view::npos;
    std::string_view line = text.substr(0, lineEnd);
    if (whole && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::size_t start = 0;
    for (int field = 1;; ++field) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            return whole ? field >= 11 : field > 9;
        }
        const std::string_view value = line.substr(start, tab - start);
        const bool numeric = field == 2 || field == 4 || field == 5 || field == 8 || field == 9;
        if (numeric && !isNumber(value, field == 9)) {
            return false;
        }
        start = tab + 1;
    }
}

} // namespace

bool startsSamText(std::string_view text) {
    return startsSamHeader(text) || startsSamAlignment(text);
}

SamTextReader::SamTextReader(std::unique_ptr<ReadFileSource> source, std::string path,
                             RecordFields fields, std::string reference)
    : path_(std::move(path)), source_(std::move(source)), lines_(source_->bytes()),
      batch_(path_, fields, std::move(reference)) {
    std::string headerText;
    while (lines_.peek() == '@' && readLine()) {
        headerText += line_;
        headerText += '\n';
    }
    header_.reset(sam_hdr_parse(headerText.size(), headerText.c_str()));
    if (!header_) {
        throwIfReadingFailed();
        throw fileError("malformed SAM header in ", quoted(path_));
    }
    learnReferences_ = sam_hdr_nref(header_.get()) == 0;
    record_ = newBamRecord();
}

SamTextReader::~SamTextReader() {
    ks_free(&parsed_);
}

bool SamTextReader::next(RecordBatch& batch) {
    while (!ended_ && !batch_.full()) {
        if (!readLine()) {
            throwIfReadingFailed();
            ended_ = true;
            break;
        }
        if (learnReferences_) {
            addReferencesNamed();
        }
        parsed_.l = 0;
        if (kputsn(line_.data(), line_.size(), &parsed_) < 0) {
            throw std::bad_alloc();
        }
        errno = 0;
        if (sam_parse1(&parsed_, header_.get(), record_.get()) < 0) {
            if (errno == ENOMEM) {
                throw std::bad_alloc();
            }
            // Damaged compressed text cuts its last line short: that is the fault to report.
            throwIfReadingFailed();
            throw fileError("malformed SAM record ", batch_.records() + 1, " (line ", lineNumber_,
                            ") in ", quoted(path_));
        }
        batch_.add(*record_, *header_);
    }
    return batch_.handOver(batch);
}

bool SamTextReader::readLine() {
    line_.clear();
    if (!lines_.appendLine(line_)) {
        return false;
    }
    ++lineNumber_;
    return true;
}

// htslib parses a record only against references that its header declares. Text without @SQ
// lines (SAM without its header, as `samtools view` writes it) still names references in RNAME
// and RNEXT; they are declared as they come, as long as they can be, since the reads do not
// depend on them.
void SamTextReader::addReferencesNamed() {
    const std::string_view line(line_);
    std::size_t start = 0;
    for (int field = 1; field <= 7; ++field) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            return; // too few fields: the parser says so
        }
        if (field == 3 || field == 7) {
            const std::string name(line.substr(start, tab - start));
            if (name != "*" && name != "=" && sam_hdr_name2tid(header_.get(), name.c_str()) == -1) {
                // A name that cannot be declared leaves the record to the parser, which rejects
                // it.
                sam_hdr_add_line(header_.get(), "SQ", "SN", name.c_str(), "LN", "2147483647",
                                 nullptr);
            }
        }
        start = tab + 1;
    }
}

void SamTextReader::throwIfReadingFailed() {
    source_->close();
    source_->throwIfFailed();
}
