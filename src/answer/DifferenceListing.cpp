#include "answer/DifferenceListing.hpp"

#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "answer/EscapedRead.hpp"
#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"
#include "input/RecordAnnotation.hpp"

namespace {

constexpr std::size_t flushBytes = std::size_t(1) << 20;

std::runtime_error writeFailure(const std::string& path, int error) {
    return fileError("Can't write differences to ", quoted(path), ": ", std::strerror(error));
}

void appendNumber(std::string& to, std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        to += digits[--n];
    }
}

// The header line: the read, then each field the records carry in the order of their
// annotation, then the two counts.
std::string headerOf(const RecordFields& fields) {
    std::string header = fields.qualities ? "read\tquality" : "read";
    if (fields.names) {
        header += "\tname\tmate";
    }
    if (fields.readGroups) {
        header += "\tread_group";
    }
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        header += '\t';
        header.append(fields.tags[i].begin(), fields.tags[i].end());
    }
    return header + "\tfile1\tfile2";
}

} // namespace

DifferenceListing::DifferenceListing(const std::string& path, RecordFields fields, bool classes)
    : path_(path), fields_(fields) {
    std::string header = headerOf(fields);
    header += classes ? "\tclass\tcounterpart\n" : "\n";
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
        buffer_.reserve(flushBytes + 4096);
        buffer_ = header;
        return;
    }
    file_ = std::make_unique<ReplacedFile>(path_, writeFailure);
    fd_ = file_->descriptor();
    buffer_.reserve(flushBytes + 4096);
    buffer_ = header;
}

void DifferenceListing::add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond) {
    addLine(read, inFirst, inSecond);
    endLine();
}

void DifferenceListing::add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond,
                            DifferenceClass kind, std::string_view counterpart) {
    addLine(read, inFirst, inSecond);
    buffer_ += '\t';
    buffer_ += differenceClassName(kind);
    buffer_ += '\t';
    appendEscapedRead(buffer_, counterpart, ReadEscapes::recoverable);
    endLine();
}

void DifferenceListing::addLine(std::string_view read, std::uint64_t inFirst,
                                std::uint64_t inSecond) {
    if (inFirst > inSecond) {
        onlyInFirst_ += inFirst - inSecond;
    } else {
        onlyInSecond_ += inSecond - inFirst;
    }
    const RecordParts parts = splitRecord(read, fields_);
    appendEscapedRead(buffer_, parts.bases, ReadEscapes::recoverable);
    if (fields_.qualities) {
        buffer_ += '\t';
        appendEscapedRead(buffer_, parts.qualities, ReadEscapes::recoverable);
    }
    if (fields_.annotated()) {
        appendFields(parts.annotation);
    }
    buffer_ += '\t';
    appendNumber(buffer_, inFirst);
    buffer_ += '\t';
    appendNumber(buffer_, inSecond);
}

void DifferenceListing::endLine() {
    buffer_ += '\n';
    if (buffer_.size() >= flushBytes) {
        flush();
    }
}

// The fields after the read: the name and the mate number (empty for none), the read group and
// each tag as "T:VALUE", empty where the record has none.
void DifferenceListing::appendFields(std::string_view annotation) {
    const annotation::Fields fields = annotation::readFields(annotation, fields_);
    if (fields_.names) {
        buffer_ += '\t';
        appendEscapedRead(buffer_, fields.name, ReadEscapes::recoverable);
        buffer_ += '\t';
        if (fields.mate != 0) {
            appendNumber(buffer_, static_cast<std::uint64_t>(fields.mate));
        }
    }
    if (fields_.readGroups) {
        buffer_ += '\t';
        appendEscapedRead(buffer_, fields.readGroup, ReadEscapes::recoverable);
    }
    for (std::size_t i = 0; i < fields_.tagCount; ++i) {
        buffer_ += '\t';
        appendEscapedRead(buffer_, fields.tags[i], ReadEscapes::recoverable);
    }
}

void DifferenceListing::flush() {
    const IoResult written = writeFully(fd_, buffer_.data(), buffer_.size());
    if (written.error != 0) {
        throw writeFailure(path_, written.error);
    }
    buffer_.clear();
}

void DifferenceListing::finish() {
    flush();
    if (file_) {
        file_->finish();
    }
}
