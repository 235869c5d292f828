#include "answer/DifferenceListing.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "answer/EscapedRead.hpp"
#include "answer/PartialFile.hpp"
#include "answer/TemporaryOutput.hpp"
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
    // The file that a symbolic link leads to is the one replaced, or made where it is missing.
    const std::string target = linkTarget(path_);
    const std::size_t slash = target.rfind('/');
    const bool nameless = target.empty() || slash == target.size() - 1;
    if ((exists && !S_ISREG(status.st_mode)) || nameless) {
        // A device or a pipe (/dev/null among them) holds no earlier listing to keep; a name
        // that cannot be a file fails as it is.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            throw writeFailure(path_, errno);
        }
    } else {
        removeLeftoverTemporaries(target);
        target_ = target;
        for (unsigned attempt = 0; fd_ < 0; ++attempt) {
            temporary_ = temporaryName(target, ::getpid(), attempt);
            // Noted before it is created, so that a signal on the way cannot leave it behind.
            notePartialFile(temporary_);
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                const int error = errno;
                forgetPartialFile();
                temporary_.clear();
                if (exists && directoryRefusesNewFiles(error)) {
                    // The file may still be written where it is, though the earlier listing
                    // is then gone before this one is complete.
                    fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                    if (fd_ < 0) {
                        throw writeFailure(path_, errno);
                    }
                    break;
                }
                // A name still taken (a leftover that could not be removed, or a live run's of
                // the same PID in another PID namespace) is passed over.
                if (error != EEXIST || attempt == 100) {
                    throw writeFailure(path_, error);
                }
            }
        }
        if (exists && !temporary_.empty()) {
            ::fchmod(fd_, status.st_mode & 07777); // the mode that the file had
        }
        if (!temporary_.empty()) {
            lockTemporary(fd_);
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
            const int error = errno;
            // A file that cannot be replaced (a bind-mounted single file is a mount point) is
            // overwritten with the finished listing instead.
            const int copyError =
                renameCannotReplace(error) ? copyInPlace(temporary_, target_) : error;
            if (copyError != 0) {
                throw writeFailure(path_, copyError);
            }
            ::unlink(temporary_.c_str());
        }
        forgetPartialFile();
        temporary_.clear();
    }
}
