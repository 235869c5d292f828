#include "DifferenceListing.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "EscapedRead.hpp"
#include "FileErrors.hpp"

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

DifferenceListing::DifferenceListing(const std::string& path) : path_(path) {
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
    } else {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            throw writeFailure(path_, errno);
        }
        ownsDescriptor_ = true;
    }
    buffer_.reserve(flushBytes + 4096);
    buffer_ = "read\tfile1\tfile2\n";
}

DifferenceListing::~DifferenceListing() {
    if (ownsDescriptor_) {
        ::close(fd_);
    }
}

void DifferenceListing::add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond) {
    if (inFirst > inSecond) {
        onlyInFirst_ += inFirst - inSecond;
    } else {
        onlyInSecond_ += inSecond - inFirst;
    }
    appendEscapedRead(buffer_, read, ReadEscapes::recoverable);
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
    const char* from = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, from, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw writeFailure(path_, errno);
        }
        from += written;
        left -= static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

void DifferenceListing::finish() {
    flush();
    if (ownsDescriptor_) {
        const int fd = fd_;
        ownsDescriptor_ = false;
        // A full disk may show itself only when the file is closed (NFS among others).
        if (::close(fd) != 0) {
            throw writeFailure(path_, errno);
        }
    }
}
