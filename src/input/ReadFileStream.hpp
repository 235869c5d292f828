// The byte source under the record readers: one read file (regular file, pipe, terminal or
// /dev/stdin), decompressed when its first bytes say so, read exactly once and ahead of the
// parser on a thread of its own. Unlike a plain ifstream it never mistakes a read error or
// damaged compressed data for the end of the input: the failure is kept and reported.
#ifndef READ_FILE_STREAM_HPP
#define READ_FILE_STREAM_HPP

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

    // The first bytes of the (decompressed) input, before anything has been consumed: its whole
    // first line, or as much of it as a block holds, unless the input is shorter.
    std::string_view start();

    // The bytes at hand, refilled once all have been taken; empty only at the end of the input.
    // They stay in place until the next call that refills.
    std::string_view bytesAtHand() {
        if (gptr() == egptr() && underflow() == traits_type::eof()) {
            return {};
        }
        return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
    }
    // Takes n of the bytes at hand.
    void take(std::size_t n) { gbump(static_cast<int>(n)); }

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

// One opened read file read ahead as text, for the reader of its records.
class ReadFileSource {
public:
    // Takes ownership of the open file and begins reading it.
    ReadFileSource(hFILE* file, std::string path);

    // The first bytes of the decompressed text (see ReadFileBuffer::start).
    std::string_view start() { return buffer_->start(); }

    // The text, until the source is closed.
    ReadFileBuffer& bytes() { return *buffer_; }

    // Ends the reading.
    void close() { buffer_.reset(); }

    // Throws std::runtime_error naming the file if reading failed. Call once the source has been
    // closed.
    void throwIfFailed();

private:
    const std::string path_;
    ReadOutcome outcome_;
    std::unique_ptr<ReadFileBuffer> buffer_;
};

#endif
