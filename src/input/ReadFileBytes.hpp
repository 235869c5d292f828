// The bytes of one read file as they come, before anything is decoded: first what htslib took
// in while it recognised the format, then the descriptor itself (a regular file, a pipe, a
// terminal), or only a range of a regular file, read where asked. For a decoder that is slower
// than the reading, the bytes may be read ahead of it on a thread of their own.
#ifndef READ_FILE_BYTES_HPP
#define READ_FILE_BYTES_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/BackgroundWork.hpp"
#include "input/BlockHandOver.hpp"

struct hFILE;
struct BgzfBlocks;
class FileText;

// The part of a regular file to read: `length` bytes from `offset`, read with pread so that
// several parts of one file can be read at once; of the text of its BGZF `blocks` where given,
// or of its `text` held in memory (a chunk of a gzip member, inflated). The whole input, as it
// comes, by default.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t length = UINT64_MAX;
    const BgzfBlocks* blocks = nullptr;
    const char* text = nullptr;
    bool whole() const { return length == UINT64_MAX; }
};

class ReadFileBytes {
public:
    using Block = BlockHandOver::Block;

    // Takes ownership of the open file, which may already have been peeked at, and reads its
    // descriptor `fd` beyond what the file has buffered; `path` names the file in messages.
    // Only `range` of a regular file is read where it is not the whole; there is then no file
    // to own (nullptr), and the descriptor stays the caller's. With `readAhead`, the bytes of
    // the whole file may be read ahead, `blockBytes` at a time, until `stop` is requested.
    ReadFileBytes(hFILE* file, int fd, std::string path, std::size_t blockBytes, bool readAhead,
                  const StopSignal& stop, FileRange range);
    ~ReadFileBytes();
    ReadFileBytes(const ReadFileBytes&) = delete;
    ReadFileBytes& operator=(const ReadFileBytes&) = delete;

    const std::string& path() const { return path_; }
    // The open file, where there is one and it has not been handed over.
    hFILE* file() const { return file_; }
    // The descriptor of a whole regular file, for reads at offsets beside these; -1 where a
    // range is read.
    int descriptor() const { return range_.whole() ? fd_ : -1; }
    // The file now belongs to a reader that closes it.
    void fileHandedOver() { file_ = nullptr; }
    // The bytes read from the file so far, by whichever thread reads them, and the size of a
    // regular file read whole (0: none known).
    std::uint64_t bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
    std::uint64_t wholeSize() const { return wholeSize_; }
    // The file has been read this far by a reader of its own at offsets (gzip in chunks).
    void countReadTo(std::uint64_t reached) {
        std::uint64_t read = bytesRead_.load(std::memory_order_relaxed);
        while (read < reached &&
               !bytesRead_.compare_exchange_weak(read, reached, std::memory_order_relaxed)) {
        }
    }
    // Whether a range of the file's BGZF blocks, or of text in memory, is read: text already.
    bool readsBlockText() const { return range_.blocks != nullptr || range_.text != nullptr; }

    // Reads the next bytes into [into, into + capacity): their count, none at the end.
    std::size_t readSome(char* into, std::size_t capacity, const StopSignal& stop);
    // Once the range being read has ended, reads another range of the same regular file.
    void readRange(FileRange range);

    // Begins reading the bytes ahead, where they may be and a thread can be had.
    void startReadingAhead();
    // Replaces `block`, of `blockBytes`, by the next bytes: read ahead where they are, else
    // read here. Their count; none at the end of the file. Throws what reading failed with.
    std::size_t next(Block& block, const StopSignal& stop);
    // Ends the reading ahead; what it failed with has been met by next() where it mattered.
    void endReadingAhead();

private:
    std::size_t readRangeHere(char* into, std::size_t capacity);
    std::size_t counted(std::size_t bytes) {
        bytesRead_.fetch_add(bytes, std::memory_order_relaxed);
        return bytes;
    }
    void fetchAll(const StopSignal& stop);

    hFILE* file_;
    const int fd_;
    const std::string path_;
    const std::size_t blockBytes_;
    const bool readAhead_;
    FileRange range_; // what is left of it to read
    std::atomic<std::uint64_t> bytesRead_{0};
    std::uint64_t wholeSize_ = 0;
    std::unique_ptr<FileText> rangeText_; // where it is read from, once it is
    // The copying out of the page cache need not wait for the decoding, the slower of the two.
    BlockHandOver fetched_;
    BackgroundWork fetcher_;
};

#endif
