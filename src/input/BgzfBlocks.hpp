// A block index of a regular BGZF file (what a .gzi file holds, built here): its blocks, found from
// their headers and trailers without inflating them, so that its text can be read from any offset:
// each block is a gzip member that says its own size and the size of its text. A file that is BGZF
// only in part (a plain gzip member after the blocks, bytes that are no member, a block cut short)
// has no such table, and is read as one stream, which reports what is wrong with it.
#ifndef BGZF_BLOCKS_HPP
#define BGZF_BLOCKS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The most text a BGZF block holds.
constexpr std::size_t bgzfTextBytes = 65536;

// A block's header: gzip with FEXTRA, whose extra field is the one subfield "BC" of two bytes
// that holds the block's size less one, as htslib requires it; and its trailer: CRC32 and the
// text's size.
constexpr std::size_t bgzfHeaderBytes = 18;
constexpr std::size_t bgzfTrailerBytes = 8;

// The size of the block whose header this is (bgzfHeaderBytes of it); 0 where it is not a BGZF
// block's header.
std::size_t bgzfBlockSize(const std::uint8_t* header);

// The blocks that hold text (empty ones have been checked and left out), in file order.
struct BgzfBlocks {
    std::vector<std::uint64_t> fileStarts; // where each block begins in the file
    std::vector<std::uint32_t> fileSizes;  // each block's bytes in the file
    std::vector<std::uint64_t> textStarts; // where each block's text begins in the text
    std::uint64_t textBytes = 0;           // the whole text's
};

// Stretches of a file this long are walked for their blocks at once, on the task scheduler's
// threads: a system call a block, one after the other, took milliseconds on every file.
constexpr std::uint64_t bgzfStretchBytes = std::uint64_t(4) << 20;

// The blocks of the regular file of `fileBytes` behind `fd`, or none where the file is not BGZF
// from its start to its end, cannot be read, or has more blocks than a table of `mostBytes`
// holds. With `textWanted`, only the first blocks that hold that much text, or all there are,
// found in one walk; else stretches of `stretchBytes` (0: the whole file) are walked at once.
std::unique_ptr<BgzfBlocks> findBgzfBlocks(int fd, std::uint64_t fileBytes, std::uint64_t mostBytes,
                                           std::uint64_t textWanted = UINT64_MAX,
                                           std::uint64_t stretchBytes = bgzfStretchBytes);

// The text that the blocks of the regular BGZF file of `fileBytes` behind `fd` say they hold,
// the sizes in their trailers summed, walked from its start to its end a stretch at a time
// without a table; none where the file is not BGZF from its start to its end or cannot be read.
std::optional<std::uint64_t> bgzfStatedTextBytes(int fd, std::uint64_t fileBytes);

// The memory the table takes.
std::uint64_t bgzfBlocksMemory(const BgzfBlocks& blocks);

#endif
