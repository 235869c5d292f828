#include "input/ReadFileStream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/thread_pool.h>

#include "base/FileErrors.hpp"
#include "input/DecodingThreads.hpp"
#include "input/Decompressors.hpp"
#include "input/FileText.hpp"

namespace {

// Enough blocks in flight to keep the reader ahead of the parser without holding much memory.
constexpr std::size_t maxBlocks = 4;
// Compressed blocks read ahead of the decoder, beside the one it decodes: reading one takes a
// fraction of the time its decoding does.
constexpr std::size_t maxFetchedBlocks = 2;

} // namespace

ReadFileBuffer::ReadFileBuffer(hFILE* file, int fd, std::string path, std::size_t blockBytes,
                               bool readAhead, ReadOutcome& outcome, const StopSignal& stop,
                               FileRange range, BlockDecoding blocks)
    : file_(file), fd_(fd), path_(std::move(path)), blockBytes_(blockBytes), readAhead_(readAhead),
      outcome_(outcome), stop_(stop), range_(range), blocks_(blocks), text_(blockBytes, maxBlocks),
      fetched_(blockBytes, maxFetchedBlocks), fetcher_(stop), reader_(stop) {
    if (!readAhead_) {
        return;
    }
    try {
        reader_.start([this](const StopSignal& stopping) { readAll(stopping); },
                      [this] {
                          text_.wake();
                          fetched_.wake();
                      });
    } catch (...) {
        closeFile();
        throw;
    }
}

ReadFileBuffer::~ReadFileBuffer() {
    reader_.requestStop();
    // Read errors have been reported already, where the file was read.
    reader_.join();
    closeFile();
}

void ReadFileBuffer::closeFile() {
    if (bgzf_ != nullptr) {
        bgzf_close(bgzf_);
    } else if (file_ != nullptr) {
        hclose_abruptly(file_);
    }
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
    return traits_type::to_int_type(*begin);
}

void ReadFileBuffer::readOtherRange(FileRange range) {
    if (range.blocks != range_.blocks) {
        rangeText_.reset();
    }
    range_ = range;
    textEnded_ = false;
    finished_ = false;
    text_.restart();
    setg(nullptr, nullptr, nullptr);
}

ReadFileBuffer::int_type ReadFileBuffer::readHere() {
    bool more = false;
    if (!finished_) {
        try {
            if (!current_.data) {
                current_.data.reset(new char[blockBytes_]);
            }
            more = produce(current_, stop_);
        } catch (const WorkStopped&) {
        } catch (const std::bad_alloc&) {
            noteOutOfMemory();
        } catch (const std::exception& error) {
            noteFailure(error);
        }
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
            if (!produce(block, stop)) {
                break;
            }
            text_.deliver(block, stop);
        }
    } catch (const WorkStopped&) {
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
    } catch (const std::exception& error) {
        // Nothing may leave this thread: an escaping exception would end the process.
        noteFailure(error);
    }
    // What the reading ahead failed with has been met by the decoder where it mattered: at
    // the end of the bytes read before the failure.
    fetcher_.requestStop();
    try {
        fetcher_.join();
    } catch (...) {
    }
    text_.finish();
}

void ReadFileBuffer::noteOutOfMemory() {
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    outcome_.outOfMemory = true;
}

void ReadFileBuffer::noteFailure(const std::exception& error) {
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    try {
        outcome_.failure = error.what();
    } catch (const std::bad_alloc&) {
        outcome_.outOfMemory = true;
    }
}

bool ReadFileBuffer::produce(Block& block, const StopSignal& stop) {
    block.size = 0;
    if (textEnded_) {
        return false;
    }
    if (bgzf_ != nullptr) {
        return produceOnThreads(block);
    }
    if (started_) {
        return decompressor_ ? produceDecompressed(block, stop) : producePlain(block, stop);
    }
    started_ = true;
    if (startOnThreads()) {
        return produceOnThreads(block);
    }
    if (range_.blocks != nullptr) {
        // Already the text of the blocks.
        return producePlain(block, stop);
    }
    // Enough bytes to recognise a compressed container; a pipe may deliver fewer at once.
    while (block.size < longestMagic) {
        const std::size_t got =
            readSome(block.data.get() + block.size, blockBytes_ - block.size, stop);
        if (got == 0) {
            break;
        }
        block.size += got;
    }
    const auto* magic = reinterpret_cast<const std::uint8_t*>(block.data.get());
    const Compression compression = detectCompression(magic, block.size);
    compression_ = compression;
    if (compression == Compression::NONE) {
        // The first line tells SAM text from FASTA and FASTQ; a pipe may deliver it in pieces.
        std::size_t searched = 0;
        while (block.size < blockBytes_ &&
               std::memchr(block.data.get() + searched, '\n', block.size - searched) == nullptr) {
            searched = block.size;
            const std::size_t got =
                readSome(block.data.get() + block.size, blockBytes_ - block.size, stop);
            if (got == 0) {
                break;
            }
            block.size += got;
        }
        textEnded_ = block.size == 0;
        return !textEnded_;
    }
    kind_ = compressionName(compression);
    decompressor_ = makeDecompressor(compression);
    // The bytes read so far are the decoder's first input.
    compressed_ = std::move(block);
    in_ = {reinterpret_cast<const std::uint8_t*>(compressed_.data.get()), compressed_.size};
    block = Block();
    block.data.reset(new char[blockBytes_]);
    if (readAhead_ && range_.whole()) {
        try {
            fetcher_.start([this](const StopSignal& fetching) { fetchAll(fetching); },
                           [this] { fetched_.wake(); });
        } catch (const std::system_error&) {
            // No thread to be had: the decoder reads its bytes itself.
        }
    }
    return produceDecompressed(block, stop);
}

bool ReadFileBuffer::producePlain(Block& block, const StopSignal& stop) {
    block.size = readSome(block.data.get(), blockBytes_, stop);
    textEnded_ = block.size == 0;
    return !textEnded_;
}

bool ReadFileBuffer::produceDecompressed(Block& block, const StopSignal& stop) {
    for (;;) {
        if (in_.size == 0 && !mayHoldOutput_ && nextCompressed(stop) == 0) {
            if (memberOpen_) {
                throw fileError("truncated ", kind_, " data in ", quoted(path_));
            }
            textEnded_ = true;
            return block.size > 0;
        }
        if (!memberOpen_) {
            decompressor_->startMember();
            memberOpen_ = true;
        }
        ByteSpan space{reinterpret_cast<std::uint8_t*>(block.data.get()) + block.size,
                       blockBytes_ - block.size};
        const std::size_t inBefore = in_.size;
        const std::size_t spaceBefore = space.size;
        bool ended = false;
        try {
            ended = decompressor_->decode(in_, space);
            if (!ended && inBefore > 0 && in_.size == inBefore && space.size == spaceBefore) {
                throw std::runtime_error("the decoder makes no progress");
            }
        } catch (const std::runtime_error& error) {
            throw fileError("damaged ", kind_, " data in ", quoted(path_), ": ", error.what());
        }
        block.size = blockBytes_ - space.size;
        memberOpen_ = !ended;
        // The decoder filled the output and may have more to give without more input.
        mayHoldOutput_ = !ended && space.size == 0;
        if (space.size == 0) {
            return true;
        }
    }
}

std::size_t ReadFileBuffer::nextCompressed(const StopSignal& stop) {
    if (!fetcher_.running()) {
        compressed_.size = readSome(compressed_.data.get(), blockBytes_, stop);
    } else if (!fetched_.next(compressed_, stop)) {
        if (stop.requested()) {
            throw WorkStopped();
        }
        // The file has ended, or reading it failed: that failure is the decoder's now.
        fetcher_.join();
        return 0;
    }
    in_ = {reinterpret_cast<const std::uint8_t*>(compressed_.data.get()), compressed_.size};
    return compressed_.size;
}

void ReadFileBuffer::fetchAll(const StopSignal& stop) {
    try {
        for (;;) {
            Block block = fetched_.takeFree(stop);
            block.size = readSome(block.data.get(), blockBytes_, stop);
            if (block.size == 0) {
                break;
            }
            fetched_.deliver(block, stop);
        }
    } catch (...) {
        fetched_.finish();
        throw;
    }
    fetched_.finish();
}

bool ReadFileBuffer::startOnThreads() {
    if (blocks_.threads == nullptr || file_ == nullptr) {
        return false;
    }
    // htslib recognised the format by peeking, so the file's first bytes are still buffered.
    std::uint8_t magic[longestMagic];
    const ssize_t peeked = hpeek(file_, magic, sizeof magic);
    if (peeked <= 0 ||
        detectCompression(magic, static_cast<std::size_t>(peeked)) != Compression::BGZF) {
        return false;
    }
    hts_tpool* pool = blocks_.threads->pool();
    if (pool == nullptr) {
        return false;
    }
    bgzf_ = bgzf_hopen(file_, "r");
    if (bgzf_ == nullptr) {
        throw fileError("Can't read file ", quoted(path_), ": ",
                        std::strerror(errno ? errno : EIO));
    }
    compression_ = Compression::BGZF;
    kind_ = compressionName(compression_);
    if (bgzf_thread_pool(bgzf_, pool, blocks_.queue) != 0) {
        throw fileError("Can't start the threads that decode ", quoted(path_));
    }
    return true;
}

bool ReadFileBuffer::produceOnThreads(Block& block) {
    const ssize_t got = bgzf_read(bgzf_, block.data.get(), blockBytes_);
    // On threads, a block that fails to decode, or a file cut short, ends the text as if at its
    // end, and only the error code tells. A gzip member that is not BGZF makes htslib go over
    // to inflating the rest of the file in one stream, which sets that code too; from then on
    // the file counts as gzip, and a failure returns -1.
    const bool failedOnThreads =
        bgzf_->errcode != 0 && bgzf_compression(bgzf_) == htsCompression::bgzf;
    if (got < 0 || failedOnThreads) {
        if ((bgzf_->errcode & BGZF_ERR_IO) != 0) {
            throw fileError("truncated ", kind_, " data in ", quoted(path_),
                            ": cut short, or a read failed");
        }
        throw fileError("damaged ", kind_, " data in ", quoted(path_),
                        ": a block is corrupt or fails its checksum");
    }
    block.size = static_cast<std::size_t>(got);
    textEnded_ = got == 0;
    return !textEnded_;
}

std::size_t ReadFileBuffer::readSome(char* into, std::size_t capacity, const StopSignal& stop) {
    // What htslib took in while it recognised the format comes first; after that the
    // descriptor is read directly, with a wait that a stop request ends, since a pipe may
    // deliver nothing for as long as its writer likes.
    if (!range_.whole()) {
        return readRange(into, capacity);
    }
    const auto buffered = static_cast<std::size_t>(file_->end - file_->begin);
    if (buffered > 0) {
        return static_cast<std::size_t>(hread(file_, into, std::min(capacity, buffered)));
    }
    for (;;) {
        if (!stop.waitReadable(fd_)) {
            throw WorkStopped();
        }
        const ssize_t got = ::read(fd_, into, capacity);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR && errno != EAGAIN) {
            throw fileError("Can't read file ", quoted(path_), ": ", std::strerror(errno));
        }
    }
}

std::size_t ReadFileBuffer::readRange(char* into, std::size_t capacity) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, range_.length));
    if (wanted == 0) {
        return 0;
    }
    if (!rangeText_) {
        rangeText_ = std::make_unique<FileText>(fd_, range_.blocks, path_);
    }
    const std::size_t got = rangeText_->read(range_.offset, into, wanted);
    if (got == 0) {
        // The file has shrunk under the reader: its text is not what was measured.
        throw fileError("Can't read file ", quoted(path_), ": ", std::strerror(EIO));
    }
    range_.offset += got;
    range_.length -= got;
    return got;
}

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
    const std::uint64_t text = !compressed                          ? fileBytes
                               : fileBytes > UINT64_MAX / expansion ? UINT64_MAX
                                                                    : fileBytes * expansion;
    return static_cast<std::size_t>(std::clamp(text, least, most));
}

void ReadFileSource::throwIfFailed() {
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    if (outcome_.outOfMemory) {
        throw std::bad_alloc();
    }
    if (!outcome_.failure.empty()) {
        throw std::runtime_error(outcome_.failure);
    }
}
