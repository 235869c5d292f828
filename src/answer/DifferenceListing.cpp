#include "answer/DifferenceListing.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "answer/EscapedRead.hpp"
#include "answer/PartialFile.hpp"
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
    struct stat status {};
    const bool exists = ::stat(path_.c_str(), &status) == 0;
    // The file that a symbolic link leads to is the one replaced.
    std::string target = path_;
    if (exists) {
        if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if ((exists && !S_ISREG(status.st_mode)) || base.empty()) {
        // A device or a pipe (/dev/null among them) holds no earlier listing to keep; a name
        // that cannot be a file fails as it is.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            throw writeFailure(path_, errno);
        }
    } else {
        // Written beside the file, where the rename at the end cannot cross file systems.
        target_ = target;
        // Noted before it is created, so that a signal on the way cannot leave it behind.
        const std::string stem =
            (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) + "/." +
            base + "." + std::to_string(::getpid());
        for (unsigned attempt = 0; fd_ < 0; ++attempt) {
            temporary_ = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
            notePartialFile(temporary_);
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                const int error = errno;
                forgetPartialFile();
                // A name left by a run that was killed outright is passed over.
                if (error != EEXIST || attempt == 100) {
                    temporary_.clear();
                    throw writeFailure(path_, error);
                }
            }
        }
        if (exists) {
            ::fchmod(fd_, status.st_mode & 07777); // the mode that the file had
        }
    }
    ownsDescriptor_ = true;
    buffer_.reserve(flushBytes + 4096);
    buffer_ = header;
}

DifferenceListing::~DifferenceListing() {
    if (ownsDescriptor_) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forgetPartialFile();
    }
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
    if (ownsDescriptor_) {
        const int fd = fd_;
        ownsDescriptor_ = false;
        // A full disk may show itself only when the file is closed (NFS among others).
        if (::close(fd) != 0) {
            throw writeFailure(path_, errno);
        }
    }
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            throw writeFailure(path_, errno);
        }
        forgetPartialFile();
        temporary_.clear();
    }
}
