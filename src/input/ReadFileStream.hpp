// The byte source under the record parser: one read file (regular file, pipe, terminal or
// /dev/stdin), decompressed when its first bytes say so, read exactly once and ahead of the
// parser on a thread of its own. Unlike a plain ifstream it never mistakes a read error or
// damaged compressed data for the end of the input: the failure is kept and reported.
#ifndef READ_FILE_STREAM_HPP
#define READ_FILE_STREAM_HPP

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <jellyfish/parser_common.hpp>

// What became of the reading: written by the reading thread, read by the owner once the stream
// that did the reading has been destroyed.
struct ReadOutcome {
    std::mutex mutex;
    std::string failure; // empty while nothing went wrong
    // Kept apart from `failure`: recording a message needs memory that may not be there.
    bool outOfMemory = false;
};

class ReadFileBuffer : public std::streambuf {
public:
    // Takes ownership of the open descriptor fd; `path` names the file in messages.
    ReadFileBuffer(int fd, std::string path, ReadOutcome& outcome);
    ~ReadFileBuffer() override;
    ReadFileBuffer(const ReadFileBuffer&) = delete;
    ReadFileBuffer& operator=(const ReadFileBuffer&) = delete;

protected:
    int_type underflow() override;

private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };

    void readAll();
    void readPlain(Block first);
    void readCompressed(Block first);
    std::size_t readSome(char* into, std::size_t capacity);
    Block takeFreeBlock();
    void deliver(Block& block);

    int fd_;
    std::string path_;
    ReadOutcome& outcome_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> filled_;
    std::vector<Block> free_;
    std::size_t allocated_ = 0;
    bool finished_ = false; // the reader will deliver no more blocks
    bool stopping_ = false; // the consumer has gone away
    Block current_;

    std::thread reader_;
};

class ReadFileStream : public std::istream {
public:
    ReadFileStream(int fd, std::string path, ReadOutcome& outcome)
        : std::istream(nullptr), buffer_(fd, std::move(path), outcome) {
        rdbuf(&buffer_);
    }

private:
    ReadFileBuffer buffer_;
};

// The stream source that the record parser draws its one input from. Opening happens in
// next(), where the parser expects "Can't open file '...'" to arise.
class ReadFileSource {
public:
    explicit ReadFileSource(const std::string& path) : path_(path) {}

    jellyfish::stream_type next();

    // Throws std::runtime_error naming the file if reading failed. Call once the stream has
    // been destroyed (the parser that owns it is gone).
    void throwIfFailed();

private:
    const std::string& path_;
    bool opened_ = false;
    ReadOutcome outcome_;
};

#endif
