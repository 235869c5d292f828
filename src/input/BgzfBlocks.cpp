#include "input/BgzfBlocks.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "input/Decompressors.hpp"

namespace {

// A block's header: gzip with FEXTRA, whose extra field is the one subfield "BC" of two bytes
// that holds the block's size less one, as htslib requires it; and its trailer: CRC32 and the
// text's size.
constexpr std::size_t headerBytes = 18;
constexpr std::size_t trailerBytes = 8;

bool readAt(int fd, std::uint64_t offset, std::size_t bytes, std::uint8_t* to) {
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, to + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t littleEndian(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The size of the block whose header this is; 0 where it is not a BGZF block's header.
std::size_t blockSize(const std::uint8_t* header) {
    const bool bgzf = header[0] == 0x1f && header[1] == 0x8b && header[2] == 8 &&
                      (header[3] & 0x04) != 0 && littleEndian(header + 10, 2) == 6 &&
                      header[12] == 'B' && header[13] == 'C' && littleEndian(header + 14, 2) == 2;
    const std::size_t size = bgzf ? littleEndian(header + 16, 2) + std::size_t(1) : 0;
    return size >= headerBytes + trailerBytes ? size : 0;
}

// Whether the block of `size` bytes at `offset`, whose text is empty, is a whole gzip member:
// it is left out of the table, so it is checked here rather than where the text is inflated.
bool emptyBlockIsSound(int fd, std::uint64_t offset, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    if (!readAt(fd, offset, size, block.get())) {
        return false;
    }
    const std::unique_ptr<Decompressor> decompressor = makeDecompressor(Compression::BGZF);
    decompressor->startMember();
    ConstByteSpan in{block.get(), size};
    std::uint8_t none = 0;
    ByteSpan out{&none, 0};
    try {
        return decompressor->decode(in, out) && in.size == 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

std::unique_ptr<BgzfBlocks> findBgzfBlocks(int fd, std::uint64_t fileBytes, std::uint64_t mostBytes,
                                           std::uint64_t textWanted) {
    auto blocks = std::make_unique<BgzfBlocks>();
    std::uint64_t at = 0;
    // The text's size in a block's trailer and the next block's header, read at once.
    std::uint8_t bytes[4 + headerBytes];
    std::uint8_t* const header = bytes + 4;
    if (fileBytes < headerBytes || !readAt(fd, 0, headerBytes, header)) {
        return nullptr;
    }
    while (at < fileBytes && blocks->textBytes < textWanted) {
        const std::size_t size = blockSize(header);
        if (size == 0 || size > fileBytes - at) {
            return nullptr;
        }
        const std::uint64_t end = at + size;
        const std::size_t wanted = end == fileBytes ? 4 : 4 + headerBytes;
        if (end != fileBytes && fileBytes - end < headerBytes) {
            return nullptr;
        }
        if (!readAt(fd, end - 4, wanted, bytes)) {
            return nullptr;
        }
        const std::uint32_t textSize = littleEndian(bytes, 4);
        if (textSize > bgzfTextBytes) {
            return nullptr;
        }
        if (textSize == 0) {
            if (!emptyBlockIsSound(fd, at, size)) {
                return nullptr;
            }
        } else {
            blocks->fileStarts.push_back(at);
            blocks->fileSizes.push_back(static_cast<std::uint32_t>(size));
            blocks->textStarts.push_back(blocks->textBytes);
            blocks->textBytes += textSize;
            if (bgzfBlocksMemory(*blocks) > mostBytes) {
                return nullptr;
            }
        }
        at = end;
    }
    return blocks;
}

std::uint64_t bgzfBlocksMemory(const BgzfBlocks& blocks) {
    return blocks.fileStarts.capacity() * sizeof(std::uint64_t) +
           blocks.fileSizes.capacity() * sizeof(std::uint32_t) +
           blocks.textStarts.capacity() * sizeof(std::uint64_t);
}
