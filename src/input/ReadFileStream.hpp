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
#include <string_view>
#include <thread>
#include <vector>

#include <jellyfish/parser_common.hpp>

struct hFILE;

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
    // Takes ownership of the open file, which may already have been peeked at; `path` names the
    // file in messages.
    ReadFileBuffer(hFILE* file, std::string path, ReadOutcome& outcome);
    ~ReadFileBuffer() override;
    ReadFileBuffer(const ReadFileBuffer&) = delete;
    ReadFileBuffer& operator=(const ReadFileBuffer&) = delete;

    // The first bytes of the (decompressed) input, before anything has been consumed: at least
    // longestMagic of them unless the input is shorter.
    std::string_view start();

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

    hFILE* file_;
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
    ReadFileStream(hFILE* file, std::string path, ReadOutcome& outcome)
        : std::istream(nullptr), buffer_(file, std::move(path), outcome) {
        rdbuf(&buffer_);
    }

    std::string_view start() { return buffer_.start(); }

private:
    ReadFileBuffer buffer_;
};

// One opened read file read ahead as text, for the record parser that draws its one input
// from here, or for a reader that takes the stream itself.
class ReadFileSource {
public:
    // Takes ownership of the open file and begins reading it.
    ReadFileSource(hFILE* file, std::string path);

    // The first bytes of the decompressed text (see ReadFileBuffer::start).
    std::string_view start() { return stream_->start(); }

    // The stream, while this source still holds it.
    std::istream& stream() { return *stream_; }

    // Hands the stream over, once; afterwards an empty stream_type.
    jellyfish::stream_type next();

    // Ends the reading if this source still holds the stream.
    void close() { stream_.reset(); }

    // Throws std::runtime_error naming the file if reading failed. Call once the stream has
    // been destroyed (closed here, or gone with the parser it was handed to).
    void throwIfFailed();

private:
    const std::string path_;
    ReadOutcome outcome_;
    std::unique_ptr<ReadFileStream> stream_;
};

#endif
