/*
 * Serves the decoded text of one file through a streambuf whose get area points straight into
 * whole blocks. With read-ahead, a background thread decodes into free blocks and hands them over,
 * and underflow waits for the next one; without it, underflow decodes into the single current
 * block on the caller's thread. Either way an exception is stored in the shared outcome and the
 * parser sees only an end of text. A caller therefore has to close the source and then call
 * throwIfFailed to tell a failure from a real end.
 */
#include "input/ReadFileStream.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

// Enough blocks in flight to keep the reader ahead of the parser without holding much memory.
constexpr std::size_t maxBlocks = 4;

} // namespace

ReadFileBuffer::ReadFileBuffer(hFILE* file, int fd, std::string path, std::size_t blockBytes,
                               bool readAhead, ReadOutcome& outcome, const StopSignal& stop,
                               FileRange range, BlockDecoding blocks)
    : blockBytes_(blockBytes), readAhead_(readAhead), outcome_(outcome), stop_(stop),
      bytes_(file, fd, std::move(path), blockBytes, readAhead, stop, range),
      decoding_(bytes_, blockBytes, blocks), text_(blockBytes, maxBlocks), reader_(stop) {
    // The thread starts in the body, once every member it works on has been built.
    if (readAhead_) {
        reader_.start([this](const StopSignal& stopping) { readAll(stopping); });
    }
}

ReadFileBuffer::~ReadFileBuffer() {
    // The stop has to come before the join: the thread may be waiting for a free block that the
    // parser will no longer give back.
    reader_.requestStop();
    // Read errors have been reported already, where the file was read.
    reader_.join();
}

std::string_view ReadFileBuffer::start() {
    if (sgetc() == traits_type::eof()) {
        return {};
    }
    return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
}

ReadFileBuffer::int_type ReadFileBuffer::underflow() {
    if (!readAhead_) {
        return readHere();
    }
    // The reading thread ends the text when it is stopped, so the wait needs no stop of its own.
    if (!text_.next(current_, StopSignal::never())) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    char* begin = current_.data.get();
    setg(begin, begin, begin + current_.size);
    // Reading the first byte relies on a delivered block holding at least one.
    return traits_type::to_int_type(*begin);
}

// Clearing finished_ lets readHere decode again instead of answering eof at once, and the empty
// get area sends the next read to underflow.
void ReadFileBuffer::readOtherRange(FileRange range) {
    bytes_.readRange(range);
    decoding_.restart();
    finished_ = false;
    text_.restart();
    setg(nullptr, nullptr, nullptr);
}

ReadFileBuffer::int_type ReadFileBuffer::readHere() {
    bool more = false;
    if (!finished_) {
        try {
            if (!current_.data) {
                // Allocated on first use and inside the try, so that a lack of memory is kept like
                // a read error.
                current_.data.reset(new char[blockBytes_]);
            }
            more = decoding_.produce(current_, stop_);
        } catch (const WorkStopped&) {
        } catch (...) {
            noteFailure();
        }
        // A stop or a failure leaves `more` false and so also ends the text: later calls return
        // eof without decoding again.
        finished_ = !more;
    }
    if (!more) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    char* begin = current_.data.get();
    setg(begin, begin, begin + current_.size);
    return traits_type::to_int_type(*begin);
}

void ReadFileBuffer::readAll(const StopSignal& stop) {
    try {
        for (;;) {
            Block block = text_.takeFree(stop);
            if (!decoding_.produce(block, stop)) {
                break;
            }
            text_.deliver(block, stop);
        }
    } catch (const WorkStopped&) {
    } catch (...) {
        noteFailure();
    }
    // What the reading ahead failed with has been met by the decoder where it mattered: at
    // the end of the bytes read before the failure.
    bytes_.endReadingAhead();
    // Reached after the end, a stop or a failure alike, since the parser's wait in underflow ends
    // only with a block or this.
    text_.finish();
}

// Must be called from within a catch handler, where current_exception has an exception to give.
void ReadFileBuffer::noteFailure() {
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    outcome_.failure = std::current_exception();
}

// The buffer keeps a reference to outcome_, which is declared before it and so is built earlier
// and destroyed later.
ReadFileSource::ReadFileSource(hFILE* file, int fd, std::string path, std::size_t blockBytes,
                               bool readAhead, const StopSignal& stop, FileRange range,
                               BlockDecoding blocks)
    : path_(std::move(path)),
      buffer_(std::make_unique<ReadFileBuffer>(file, fd, path_, blockBytes, readAhead, outcome_,
                                               stop, range, blocks)) {}

std::size_t readBlockBytes(std::uint64_t fileBytes, bool compressed) {
    const std::uint64_t least = std::uint64_t(64) << 10;
    const std::uint64_t most = std::uint64_t(1) << 20;
    constexpr std::uint64_t expansion = 16;
    // The division guards the product against overflow, so an unknown size stays at the maximum
    // and gets a megabyte. A compressed file of 10,000 bytes gives 160,000, which lies within the
    // limits and is used as it is.
    const std::uint64_t text = !compressed                          ? fileBytes
                               : fileBytes > UINT64_MAX / expansion ? UINT64_MAX
                                                                    : fileBytes * expansion;
    return static_cast<std::size_t>(std::clamp(text, least, most));
}

void ReadFileSource::throwIfFailed() {
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    if (outcome_.failure) {
        std::rethrow_exception(outcome_.failure);
    }
}
