#include "ReadFileStream.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <htslib/hfile.h>

#include "Decompressors.hpp"
#include "FileErrors.hpp"

namespace {

constexpr std::size_t blockSize = std::size_t(1) << 20;
// Enough blocks in flight to keep the reader ahead of the parser without holding much memory.
constexpr std::size_t maxBlocks = 4;

// Unwinds the reading thread when the consumer has gone away.
struct ReadingStopped {};

} // namespace

ReadFileBuffer::ReadFileBuffer(hFILE* file, std::string path, ReadOutcome& outcome)
    : file_(file), path_(std::move(path)), outcome_(outcome) {
    try {
        reader_ = std::thread([this] { readAll(); });
    } catch (...) {
        hclose_abruptly(file_);
        throw;
    }
}

ReadFileBuffer::~ReadFileBuffer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
    // Read errors have been reported already, by the reading thread.
    hclose_abruptly(file_);
}

std::string_view ReadFileBuffer::start() {
    if (sgetc() == traits_type::eof()) {
        return {};
    }
    return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
}

ReadFileBuffer::int_type ReadFileBuffer::underflow() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_.data) {
        free_.push_back(std::move(current_));
        current_ = Block();
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !filled_.empty() || finished_; });
    if (filled_.empty()) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    current_ = std::move(filled_.front());
    filled_.pop_front();
    char* begin = current_.data.get();
    setg(begin, begin, begin + current_.size);
    return traits_type::to_int_type(*begin);
}

void ReadFileBuffer::readAll() {
    try {
        Block first = takeFreeBlock();
        // Enough bytes to recognise a compressed container; a pipe may deliver fewer at once.
        while (first.size < longestMagic) {
            const std::size_t got = readSome(first.data.get() + first.size, blockSize - first.size);
            if (got == 0) {
                break;
            }
            first.size += got;
        }
        const auto* magic = reinterpret_cast<const std::uint8_t*>(first.data.get());
        if (detectCompression(magic, first.size) == Compression::NONE) {
            // The first line tells SAM text from FASTA and FASTQ; a pipe may deliver it in pieces.
            std::size_t searched = 0;
            while (first.size < blockSize && std::memchr(first.data.get() + searched, '\n',
                                                         first.size - searched) == nullptr) {
                searched = first.size;
                const std::size_t got =
                    readSome(first.data.get() + first.size, blockSize - first.size);
                if (got == 0) {
                    break;
                }
                first.size += got;
            }
            readPlain(std::move(first));
        } else {
            readCompressed(std::move(first));
        }
    } catch (const ReadingStopped&) {
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(outcome_.mutex);
        outcome_.outOfMemory = true;
    } catch (const std::exception& error) {
        // Nothing may leave this thread: an escaping exception would end the process.
        std::lock_guard<std::mutex> lock(outcome_.mutex);
        try {
            outcome_.failure = error.what();
        } catch (const std::bad_alloc&) {
            outcome_.outOfMemory = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void ReadFileBuffer::readPlain(Block first) {
    deliver(first);
    for (;;) {
        Block block = takeFreeBlock();
        block.size = readSome(block.data.get(), blockSize);
        if (block.size == 0) {
            return;
        }
        deliver(block);
    }
}

void ReadFileBuffer::readCompressed(Block first) {
    const auto* magic = reinterpret_cast<const std::uint8_t*>(first.data.get());
    const Compression compression = detectCompression(magic, first.size);
    const std::string kind = compressionName(compression);
    std::unique_ptr<Decompressor> decompressor = makeDecompressor(compression);

    Block raw = std::move(first);
    ConstByteSpan in{reinterpret_cast<const std::uint8_t*>(raw.data.get()), raw.size};
    Block out = takeFreeBlock();
    bool memberOpen = false;
    bool mayHoldOutput = false; // the decoder filled the output and may have more to give
    for (;;) {
        if (in.size == 0 && !mayHoldOutput) {
            const std::size_t got = readSome(raw.data.get(), blockSize);
            if (got == 0) {
                if (memberOpen) {
                    throw fileError("truncated ", kind, " data in ", quoted(path_));
                }
                break;
            }
            in = {reinterpret_cast<const std::uint8_t*>(raw.data.get()), got};
        }
        if (!memberOpen) {
            decompressor->startMember();
            memberOpen = true;
        }
        ByteSpan space{reinterpret_cast<std::uint8_t*>(out.data.get()) + out.size,
                       blockSize - out.size};
        const std::size_t inBefore = in.size;
        const std::size_t spaceBefore = space.size;
        bool ended = false;
        try {
            ended = decompressor->decode(in, space);
            if (!ended && inBefore > 0 && in.size == inBefore && space.size == spaceBefore) {
                throw std::runtime_error("the decoder makes no progress");
            }
        } catch (const std::runtime_error& error) {
            throw fileError("damaged ", kind, " data in ", quoted(path_), ": ", error.what());
        }
        out.size = blockSize - space.size;
        memberOpen = !ended;
        mayHoldOutput = !ended && space.size == 0;
        if (space.size == 0) {
            deliver(out);
            out = takeFreeBlock();
        }
    }
    deliver(out);
}

std::size_t ReadFileBuffer::readSome(char* into, std::size_t capacity) {
    // hread retries interrupted reads itself, and a failure stays with the hFILE for good.
    errno = 0;
    const ssize_t got = hread(file_, into, capacity);
    if (got < 0) {
        throw fileError("Can't read file ", quoted(path_), ": ",
                        std::strerror(errno != 0 ? errno : EIO));
    }
    return static_cast<std::size_t>(got);
}

ReadFileBuffer::Block ReadFileBuffer::takeFreeBlock() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || !free_.empty() || allocated_ < maxBlocks; });
    if (stopping_) {
        throw ReadingStopped();
    }
    Block block;
    if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
    } else {
        block.data.reset(new char[blockSize]);
        ++allocated_;
    }
    block.size = 0;
    return block;
}

void ReadFileBuffer::deliver(Block& block) {
    if (block.size == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            throw ReadingStopped();
        }
        filled_.push_back(std::move(block));
    }
    block = Block();
    changed_.notify_all();
}

ReadFileSource::ReadFileSource(hFILE* file, std::string path)
    : path_(std::move(path)), buffer_(std::make_unique<ReadFileBuffer>(file, path_, outcome_)) {}

void ReadFileSource::throwIfFailed() {
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    if (outcome_.outOfMemory) {
        throw fileError("out of memory while reading ", quoted(path_));
    }
    if (!outcome_.failure.empty()) {
        throw std::runtime_error(outcome_.failure);
    }
}
