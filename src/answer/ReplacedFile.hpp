// An output file that replaces an earlier one only once it is complete. A regular file is
// written under a temporary name beside it, which is renamed over it at the end and removed if
// the output is not finished (by a failure, or by an ending signal through PartialFile); where
// no rename can replace the file, it is written in place. A device or a pipe is written as it
// is.
#ifndef REPLACED_FILE_HPP
#define REPLACED_FILE_HPP

#include <stdexcept>
#include <string>

class ReplacedFile {
public:
    // The error that a failure to write `path` is reported as, for the errno `error`.
    using Failure = std::runtime_error (*)(const std::string& path, int error);

    // Opens the file for writing; throws `failure`'s error when it cannot.
    ReplacedFile(const std::string& path, Failure failure);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    int descriptor() const { return fd_; }

    // Closes the file and puts it in place; throws `failure`'s error when it cannot.
    void finish();

private:
    std::string path_;
    Failure failure_;
    std::string target_;    // the file replaced
    std::string temporary_; // where it is written until then
    int fd_ = -1;
    bool open_ = false;
};

#endif
