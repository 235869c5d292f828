// What the read-file fuzz targets share: the fuzz input as a file, a load that may fail, and the
// properties that every read set the loader returns must have.
#ifndef READ_FILE_FUZZING_HPP
#define READ_FILE_FUZZING_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "CanonicalRead.hpp"
#include "ReadSetLoader.hpp"
#include "SamTextReader.hpp"

namespace fuzzing {

// The bytes as a file in memory, named by a path that the loader opens like any other.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size)
        : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::abort();
        }
        for (std::size_t written = 0; written < size;) {
            const ssize_t n = write(fd_, data + written, size - written);
            if (n <= 0) {
                std::abort();
            }
            written += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    explicit MemoryFile(const std::string& bytes)
        : MemoryFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// The progress text would drown the fuzzer's own output.
inline void silenceStandardError() {
    std::cerr.rdbuf(nullptr);
}

inline void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// A FASTA or FASTQ record starts with the byte that told the two apart (the first one after
// any empty lines), and a SAM record is a line, so there can be no more reads than such bytes or
// lines (a CRAM file has no such bound); and the read set is sorted and made of canonical reads
// only.
inline void checkReadSet(const std::vector<std::string>& readSet, const std::string& text) {
    const std::size_t firstByte = text.find_first_not_of("\r\n");
    if (firstByte != std::string::npos && text.compare(0, 4, "CRAM") != 0) {
        const bool sam = startsSamText(text);
        const char marker = sam ? '\n' : text[firstByte];
        const auto markers =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), marker)) + (sam ? 1 : 0);
        require(readSet.size() <= markers);
    }
    // std::string compares as unsigned bytes: the order the loader sorts in.
    require(std::is_sorted(readSet.begin(), readSet.end()));
    for (const std::string& read : readSet) {
        require(canonical::canonicalRead(read) == read);
    }
}

// The read set of the file, or nothing when the loader rejects it. Rejection is the loader's
// right for damaged input; only crashes and sanitizer reports are faults.
inline std::optional<std::vector<std::string>> load(const std::string& bytes) {
    const MemoryFile file(bytes);
    try {
        return parseReadFile(file.path());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace fuzzing

#endif
