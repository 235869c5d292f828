#include "input/BgzfBlocks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <tbb/parallel_for.h>

#include "base/FileIo.hpp"
#include "input/Decompressors.hpp"

namespace {

constexpr std::size_t headerBytes = bgzfHeaderBytes;
constexpr std::size_t trailerBytes = bgzfTrailerBytes;
// The most stretches of a file walked at once.
constexpr std::uint64_t maxStretches = 16;

bool readAt(int fd, std::uint64_t offset, std::size_t bytes, std::uint8_t* to) {
    return readFullyAt(fd, to, bytes, offset).bytes == bytes;
}

std::uint32_t littleEndian(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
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

// The blocks met walking the file from the block at `from` until one begins at or beyond `until`
// (or the file ends), each with the size of its text, empty ones among them.
struct BlockWalk {
    std::vector<std::uint64_t> starts;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> texts;
    std::uint64_t end = 0; // where the walk stopped: the block after the last, or the file's end
    bool sound = true;     // false: the block at `end` is no sound block
    bool lost = false;     // a walk from a guess: no block header begins in its first bytes
};

BlockWalk walkBlocks(int fd, std::uint64_t fileBytes, std::uint64_t from, std::uint64_t until,
                     std::uint64_t textWanted, std::uint64_t mostBlocks) {
    BlockWalk walk;
    walk.end = from;
    // The text's size in a block's trailer and the next block's header, read at once.
    std::uint8_t bytes[4 + headerBytes];
    std::uint8_t* const header = bytes + 4;
    if (from >= fileBytes) {
        return walk;
    }
    if (fileBytes - from < headerBytes || !readAt(fd, from, headerBytes, header)) {
        walk.sound = false;
        return walk;
    }
    std::uint64_t text = 0;
    for (std::uint64_t at = from; at < fileBytes && at < until && text < textWanted;) {
        walk.end = at;
        const std::size_t size = bgzfBlockSize(header);
        const std::uint64_t end = at + size;
        const std::size_t wanted = end == fileBytes ? 4 : 4 + headerBytes;
        if (size == 0 || size > fileBytes - at ||
            (end != fileBytes && fileBytes - end < headerBytes) ||
            !readAt(fd, end - 4, wanted, bytes) || littleEndian(bytes, 4) > bgzfTextBytes ||
            walk.starts.size() >= mostBlocks) {
            walk.sound = false;
            return walk;
        }
        const std::uint32_t textSize = littleEndian(bytes, 4);
        if (textSize == 0 && !emptyBlockIsSound(fd, at, size)) {
            walk.sound = false;
            return walk;
        }
        walk.starts.push_back(at);
        walk.sizes.push_back(static_cast<std::uint32_t>(size));
        walk.texts.push_back(textSize);
        text += textSize;
        at = end;
        walk.end = at;
    }
    return walk;
}

// Where the first bytes that read as a block header begin in [from, from + 2 blocks), or
// UINT64_MAX: a stretch of the file is walked from there on a guess.
std::uint64_t firstHeaderAfter(int fd, std::uint64_t fileBytes, std::uint64_t from) {
    const std::uint64_t bytes = std::min<std::uint64_t>(fileBytes - from, 2 * 65536);
    std::vector<std::uint8_t> window(static_cast<std::size_t>(bytes));
    if (bytes < headerBytes || !readAt(fd, from, window.size(), window.data())) {
        return UINT64_MAX;
    }
    for (std::size_t i = 0; i + headerBytes <= window.size(); ++i) {
        if (window[i] == 0x1f && bgzfBlockSize(&window[i]) != 0) {
            return from + i;
        }
    }
    return UINT64_MAX;
}

void appendWalk(BgzfBlocks& blocks, const BlockWalk& walk, std::size_t first) {
    for (std::size_t i = first; i < walk.starts.size(); ++i) {
        if (walk.texts[i] == 0) {
            continue;
        }
        blocks.fileStarts.push_back(walk.starts[i]);
        blocks.fileSizes.push_back(walk.sizes[i]);
        blocks.textStarts.push_back(blocks.textBytes);
        blocks.textBytes += walk.texts[i];
    }
}

} // namespace

std::size_t bgzfBlockSize(const std::uint8_t* header) {
    const bool bgzf = header[0] == 0x1f && header[1] == 0x8b && header[2] == 8 &&
                      (header[3] & 0x04) != 0 && littleEndian(header + 10, 2) == 6 &&
                      header[12] == 'B' && header[13] == 'C' && littleEndian(header + 14, 2) == 2;
    const std::size_t size = bgzf ? littleEndian(header + 16, 2) + std::size_t(1) : 0;
    return size >= headerBytes + trailerBytes ? size : 0;
}

std::unique_ptr<BgzfBlocks> findBgzfBlocks(int fd, std::uint64_t fileBytes, std::uint64_t mostBytes,
                                           std::uint64_t textWanted, std::uint64_t stretchBytes) {
    // Each entry of the table takes 20 bytes; a walk that meets more blocks than the table may
    // hold stops there.
    const std::uint64_t mostBlocks = mostBytes / 20 + 1;
    const std::uint64_t stretches =
        textWanted != UINT64_MAX || stretchBytes == 0
            ? 1
            : std::min<std::uint64_t>(maxStretches, fileBytes / stretchBytes + 1);
    // The file's stretches are walked at once, each but the first from the first bytes in it
    // that read as a block header. A walk from the file's start that reaches a stretch meets a
    // block that the stretch's walk met too, unless the guess was wrong (the bytes of a header
    // inside a block): from that block on both walks are the same, else the walk goes on alone.
    std::vector<BlockWalk> walks(static_cast<std::size_t>(stretches));
    const std::uint64_t stretch = (fileBytes + stretches - 1) / stretches;
    const auto walkStretch = [&](std::size_t i) {
        const std::uint64_t from = i * stretch;
        const std::uint64_t guess = i == 0 ? 0 : firstHeaderAfter(fd, fileBytes, from);
        if (guess == UINT64_MAX) {
            walks[i].lost = true;
            return;
        }
        walks[i] = walkBlocks(fd, fileBytes, guess, from + stretch, textWanted, mostBlocks);
    };
    if (stretches > 1) {
        tbb::parallel_for(std::size_t(0), walks.size(), walkStretch);
    } else {
        walkStretch(0);
    }
    auto blocks = std::make_unique<BgzfBlocks>();
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < walks.size() && at < fileBytes; ++i) {
        if (blocks->fileStarts.size() >= mostBlocks) {
            return nullptr; // the stretches so far fill more than the table may hold
        }
        const BlockWalk& walk = walks[i];
        const auto met = std::lower_bound(walk.starts.begin(), walk.starts.end(), at);
        const bool joined = i == 0 || (!walk.lost && ((met != walk.starts.end() && *met == at) ||
                                                      (!walk.sound && walk.end == at)));
        if (!joined) {
            const BlockWalk alone = walkBlocks(fd, fileBytes, at, UINT64_MAX, textWanted,
                                               mostBlocks - blocks->fileStarts.size());
            if (!alone.sound) {
                return nullptr;
            }
            appendWalk(*blocks, alone, 0);
            at = fileBytes;
            break;
        }
        if (!walk.sound) {
            return nullptr;
        }
        appendWalk(*blocks, walk, static_cast<std::size_t>(met - walk.starts.begin()));
        at = walk.end;
        if (blocks->textBytes >= textWanted) {
            break;
        }
    }
    if (bgzfBlocksMemory(*blocks) > mostBytes) {
        return nullptr;
    }
    return blocks;
}

std::optional<std::uint64_t> bgzfStatedTextBytes(int fd, std::uint64_t fileBytes) {
    std::uint64_t text = 0;
    for (std::uint64_t at = 0; at < fileBytes;) {
        const BlockWalk walk =
            walkBlocks(fd, fileBytes, at, at + bgzfStretchBytes, UINT64_MAX, UINT64_MAX);
        if (!walk.sound) {
            return std::nullopt;
        }
        for (const std::uint32_t size : walk.texts) {
            text += size;
        }
        at = walk.end;
    }
    return text;
}

std::uint64_t bgzfBlocksMemory(const BgzfBlocks& blocks) {
    return blocks.fileStarts.capacity() * sizeof(std::uint64_t) +
           blocks.fileSizes.capacity() * sizeof(std::uint32_t) +
           blocks.textStarts.capacity() * sizeof(std::uint64_t);
}
