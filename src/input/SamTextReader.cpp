#include "SamTextReader.hpp"

#include <array>
#include <cerrno>
#include <istream>
#include <new>
#include <stdexcept>

#include <htslib/kstring.h>

#include "FileErrors.hpp"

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

SamTextReader::SamTextReader(std::unique_ptr<ReadFileSource> source, std::string path)
    : path_(std::move(path)), source_(std::move(source)), batch_(path_) {
    std::string headerText;
    while (source_->stream().peek() == '@' && readLine()) {
        headerText += line_;
        headerText += '\n';
    }
    header_.reset(sam_hdr_parse(headerText.size(), headerText.c_str()));
    if (!header_) {
        throwIfReadingFailed();
        throw fileError("malformed SAM header in ", quoted(path_));
    }
    record_ = newBamRecord();
}

SamTextReader::~SamTextReader() {
    ks_free(&parsed_);
}

bool SamTextReader::next(std::vector<std::string_view>& reads) {
    while (!ended_ && !batch_.full()) {
        if (!readLine()) {
            throwIfReadingFailed();
            ended_ = true;
            break;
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
        batch_.add(*record_);
    }
    return batch_.handOver(reads);
}

bool SamTextReader::readLine() {
    std::istream& stream = source_->stream();
    if (!std::getline(stream, line_)) {
        // getline marks the stream bad, and no more, when it could not store the line; the
        // byte source itself only ever ends.
        if (stream.bad()) {
            throw std::bad_alloc();
        }
        return false;
    }
    ++lineNumber_;
    return true;
}

void SamTextReader::throwIfReadingFailed() {
    source_->close();
    source_->throwIfFailed();
}
