#include "answer/ReplacedFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "answer/PartialFile.hpp"
#include "answer/TemporaryOutput.hpp"

ReplacedFile::ReplacedFile(const std::string& path, Failure failure)
    : path_(path), failure_(failure) {
    struct stat status {};
    const bool exists = ::stat(path_.c_str(), &status) == 0;
    // The file that a symbolic link leads to is the one replaced, or made where it is missing.
    const std::string target = linkTarget(path_);
    const std::size_t slash = target.rfind('/');
    const bool nameless = target.empty() || slash == target.size() - 1;
    if ((exists && !S_ISREG(status.st_mode)) || nameless) {
        // A device or a pipe (/dev/null among them) holds no earlier output to keep; a name
        // that cannot be a file fails as it is.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            throw failure_(path_, errno);
        }
        open_ = true;
        return;
    }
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
                // The file may still be written where it is, though the earlier output is then
                // gone before this one is complete.
                fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd_ < 0) {
                    throw failure_(path_, errno);
                }
                break;
            }
            // A name still taken (a leftover that could not be removed, or a live run's of the
            // same PID in another PID namespace) is passed over.
            if (error != EEXIST || attempt == 100) {
                throw failure_(path_, error);
            }
        }
    }
    open_ = true;
    if (exists && !temporary_.empty()) {
        ::fchmod(fd_, status.st_mode & 07777); // the mode that the file had
    }
    if (!temporary_.empty()) {
        lockTemporary(fd_);
    }
}

ReplacedFile::~ReplacedFile() {
    if (open_) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forgetPartialFile();
    }
}

void ReplacedFile::finish() {
    open_ = false;
    // A full disk may show itself only when the file is closed (NFS among others).
    if (::close(fd_) != 0) {
        throw failure_(path_, errno);
    }
    if (temporary_.empty()) {
        return;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        // A file that cannot be replaced (a bind-mounted single file is a mount point) is
        // overwritten with the finished output instead.
        const int copyError = renameCannotReplace(error) ? copyInPlace(temporary_, target_) : error;
        if (copyError != 0) {
            throw failure_(path_, copyError);
        }
        ::unlink(temporary_.c_str());
    }
    forgetPartialFile();
    temporary_.clear();
}
