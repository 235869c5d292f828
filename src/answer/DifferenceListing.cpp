#include "answer/DifferenceListing.hpp"

#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "answer/EscapedRead.hpp"
#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"
#include "readset/CanonicalRead.hpp"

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

} // namespace

DifferenceListing::DifferenceListing(const std::string& path, RecordFields fields)
    : path_(path), fields_(fields) {
    const char* header =
        fields.qualities ? "read\tquality\tfile1\tfile2\n" : "read\tfile1\tfile2\n";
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
    if (inFirst > inSecond) {
        onlyInFirst_ += inFirst - inSecond;
    } else {
        onlyInSecond_ += inSecond - inFirst;
    }
    if (fields_.qualities) {
        appendEscapedRead(buffer_, canonical::recordBases(read), ReadEscapes::recoverable);
        buffer_ += '\t';
        appendEscapedRead(buffer_, canonical::recordQualities(read), ReadEscapes::recoverable);
    } else {
        appendEscapedRead(buffer_, read, ReadEscapes::recoverable);
    }
    buffer_ += '\t';
    appendNumber(buffer_, inFirst);
    buffer_ += '\t';
    appendNumber(buffer_, inSecond);
    buffer_ += '\n';
    if (buffer_.size() >= flushBytes) {
        flush();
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
