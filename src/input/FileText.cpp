/*
 * Gives out stretches of a text by offset from one of three places, which read() picks: memory, a
 * plain file, or a BGZF file whose block table maps text offsets to compressed blocks. A BGZF
 * block is found by binary search and inflated, either straight into the caller's space or into a
 * buffer that is kept, so that small reads in a row decode it once. Such reads change the buffer
 * and the decoder without a lock, so one object serves one thread at a time.
 */
#include "input/FileText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"
#include "input/Decompressors.hpp"

namespace {

// The most bytes a BGZF block takes in the file: its size less one is held in 16 bits.
constexpr std::size_t mostBlockBytes = 65536;

} // namespace

namespace {

std::uint64_t sizeNow(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

} // namespace

FileText::FileText(int fd, const BgzfBlocks* blocks, std::string path)
    : fd_(fd), blocks_(blocks), path_(std::move(path)), bytesAtStart_(sizeNow(fd)) {}

FileText::FileText(const char* text, std::uint64_t bytes, std::string path)
    : fd_(-1), blocks_(nullptr), path_(std::move(path)), bytesAtStart_(bytes), text_(text) {}

std::runtime_error FileText::changedWhileRead() const {
    return fileError("Can't read file ", quoted(path_), ": it changed while it was read (",
                     bytesAtStart_, " bytes when its reading began, ", sizeNow(fd_), " now)");
}

// Defined here, where Decompressor is a complete type, as the unique_ptr needs to delete it.
FileText::~FileText() = default;

std::uint64_t FileText::bgzfMemory() {
    // The decoder's state is about as large as a block again.
    return mostBlockBytes + 2 * bgzfTextBytes;
}

std::size_t FileText::read(std::uint64_t offset, char* into, std::size_t capacity) {
    if (text_ != nullptr) {
        // An offset past the end is held to the end, so the subtraction gives 0 rather than
        // wrapping. Of 100 bytes, offset 90 with room for 64 gives 10.
        const auto bytes = static_cast<std::size_t>(
            std::min<std::uint64_t>(capacity, bytesAtStart_ - std::min(offset, bytesAtStart_)));
        std::memcpy(into, text_ + offset, bytes);
        return bytes;
    }
    if (blocks_ == nullptr) {
        const IoResult got = readOnceAt(fd_, into, capacity, offset);
        if (got.error != 0) {
            throw fileError("Can't read file ", quoted(path_), ": ", std::strerror(got.error));
        }
        return got.bytes;
    }
    const std::vector<std::uint64_t>& starts = blocks_->textStarts;
    if (offset >= blocks_->textBytes || capacity == 0) {
        return 0;
    }
    // The last block that starts at or before the offset: with starts 0, 100 and 250, offset 120
    // gives 2 - 1 = block 1. Where an empty block shares its start with the next, the later one is
    // taken, so a read before the end of the text does not come back with 0 bytes.
    const auto block = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
    const std::uint64_t blockEnd =
        block + 1 < starts.size() ? starts[block + 1] : blocks_->textBytes;
    const auto blockText = static_cast<std::size_t>(blockEnd - starts[block]);
    const auto within = static_cast<std::size_t>(offset - starts[block]);
    // A block already held is copied below instead, which saves inflating it again.
    if (within == 0 && capacity >= blockText && inflatedBlock_ != block) {
        // A whole block is inflated where it is wanted, without a copy.
        inflateBlock(block, into);
        return blockText;
    }
    if (inflatedBlock_ != block) {
        if (!inflated_) {
            inflated_.reset(new char[bgzfTextBytes]);
        }
        // Forgets the held block first: should inflating throw, the buffer may be partly
        // overwritten and must not be taken for the old block.
        inflatedBlock_ = SIZE_MAX;
        inflateBlock(block, inflated_.get());
        inflatedBlock_ = block;
    }
    const std::size_t bytes = std::min(capacity, blockText - within);
    std::memcpy(into, inflated_.get() + within, bytes);
    return bytes;
}

void FileText::inflateBlock(std::size_t block, char* to) {
    if (!decompressor_) {
        decompressor_ = makeDecompressor(Compression::BGZF);
        compressed_.reset(new char[mostBlockBytes]);
    }
    const std::uint64_t fileStart = blocks_->fileStarts[block];
    const std::size_t size = blocks_->fileSizes[block];
    const IoResult got = readFullyAt(fd_, compressed_.get(), size, fileStart);
    if (got.error != 0) {
        throw fileError("Can't read file ", quoted(path_), ": ", std::strerror(got.error));
    }
    if (got.bytes < size) {
        throw changedWhileRead();
    }
    const std::uint64_t textEnd = block + 1 < blocks_->textStarts.size()
                                      ? blocks_->textStarts[block + 1]
                                      : blocks_->textBytes;
    const auto textSize = static_cast<std::size_t>(textEnd - blocks_->textStarts[block]);
    ConstByteSpan in{reinterpret_cast<const std::uint8_t*>(compressed_.get()), size};
    ByteSpan out{reinterpret_cast<std::uint8_t*>(to), textSize};
    decompressor_->startMember();
    try {
        // The text must fill exactly what the trailer says, and the member the whole block.
        bool ended = decompressor_->decode(in, out);
        if (!ended && out.size == 0) {
            // The decoder may stop as the text fills the space, before it checks the trailer.
            std::uint8_t beyond = 0;
            ByteSpan more{&beyond, 1};
            // A size still at 1 means that nothing went into the spare byte, so the text is no
            // longer than the block table says.
            ended = decompressor_->decode(in, more) && more.size == 1;
        }
        if (!ended || in.size != 0 || out.size != 0) {
            // Thrown inside the try so that the catch below adds the file's name, as it does for
            // the decoder's own errors.
            throw std::runtime_error("a block's text is not of the size its trailer gives");
        }
    } catch (const std::runtime_error& error) {
        throw fileError("damaged bgzf data in ", quoted(path_), ": ", error.what());
    }
}
