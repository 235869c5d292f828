#include "input/ReadFileBytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <htslib/hfile.h>

#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"
#include "input/FileText.hpp"

namespace {

// Compressed blocks read ahead of the decoder, beside the one it decodes: reading one takes a
// fraction of the time its decoding does.
constexpr std::size_t maxFetchedBlocks = 2;

} // namespace

ReadFileBytes::ReadFileBytes(hFILE* file, int fd, std::string path, std::size_t blockBytes,
                             bool readAhead, const StopSignal& stop, FileRange range)
    : file_(file), fd_(fd), path_(std::move(path)), blockBytes_(blockBytes), readAhead_(readAhead),
      range_(range), fetched_(blockBytes, maxFetchedBlocks), fetcher_(stop) {
    struct stat status {};
    if (range.whole() && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        wholeSize_ = static_cast<std::uint64_t>(status.st_size);
    }
}

ReadFileBytes::~ReadFileBytes() {
    endReadingAhead();
    if (file_ != nullptr) {
        hclose_abruptly(file_);
    }
}

std::size_t ReadFileBytes::readSome(char* into, std::size_t capacity, const StopSignal& stop) {
    // What htslib took in while it recognised the format comes first; after that the
    // descriptor is read directly, with a wait that a stop request ends, since a pipe may
    // deliver nothing for as long as its writer likes.
    if (!range_.whole()) {
        return readRangeHere(into, capacity);
    }
    const auto buffered = static_cast<std::size_t>(file_->end - file_->begin);
    if (buffered > 0) {
        return counted(static_cast<std::size_t>(hread(file_, into, std::min(capacity, buffered))));
    }
    for (;;) {
        if (!stop.waitReadable(fd_)) {
            throw WorkStopped();
        }
        const IoResult got = readOnce(fd_, into, capacity);
        if (got.error == 0) {
            return counted(got.bytes);
        }
        if (got.error != EAGAIN) {
            throw fileError("Can't read file ", quoted(path_), ": ", std::strerror(got.error));
        }
    }
}

void ReadFileBytes::readRange(FileRange range) {
    if (range.blocks != range_.blocks || range.text != nullptr || range_.text != nullptr) {
        rangeText_.reset();
    }
    range_ = range;
}

std::size_t ReadFileBytes::readRangeHere(char* into, std::size_t capacity) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, range_.length));
    if (wanted == 0) {
        return 0;
    }
    if (!rangeText_) {
        rangeText_ =
            range_.text != nullptr
                ? std::make_unique<FileText>(range_.text, range_.offset + range_.length, path_)
                : std::make_unique<FileText>(fd_, range_.blocks, path_);
    }
    const std::size_t got = rangeText_->read(range_.offset, into, wanted);
    if (got == 0) {
        throw rangeText_->changedWhileRead();
    }
    range_.offset += got;
    range_.length -= got;
    return counted(got);
}

void ReadFileBytes::startReadingAhead() {
    if (!readAhead_ || !range_.whole()) {
        return;
    }
    try {
        fetcher_.start([this](const StopSignal& fetching) { fetchAll(fetching); });
    } catch (const std::system_error&) {
        // No thread to be had: the decoder reads its bytes itself.
    }
}

std::size_t ReadFileBytes::next(Block& block, const StopSignal& stop) {
    if (!fetcher_.running()) {
        block.size = readSome(block.data.get(), blockBytes_, stop);
    } else if (!fetched_.next(block, stop)) {
        if (stop.requested()) {
            throw WorkStopped();
        }
        // The file has ended, or reading it failed: that failure is the decoder's now.
        fetcher_.join();
        return 0;
    }
    return block.size;
}

void ReadFileBytes::endReadingAhead() {
    fetcher_.requestStop();
    try {
        fetcher_.join();
    } catch (...) {
    }
}

void ReadFileBytes::fetchAll(const StopSignal& stop) {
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
