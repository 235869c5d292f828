// The text of a regular file read at any offset, beside whatever else reads the file: the file's
// bytes as they stand, or the text of its BGZF blocks, inflated a block at a time; or text that
// is held in memory already.
#ifndef FILE_TEXT_HPP
#define FILE_TEXT_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "input/BgzfBlocks.hpp"

class Decompressor;

class FileText {
public:
    // Reads the file behind `fd`, which stays the caller's, as do `blocks` (none: plain text);
    // `path` names the file in messages.
    FileText(int fd, const BgzfBlocks* blocks, std::string path);
    // Reads [text, text + bytes), which stays the caller's.
    FileText(const char* text, std::uint64_t bytes, std::string path);
    ~FileText();
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    // Up to `capacity` bytes of the text from `offset` into `into`; 0 only at the end of the
    // text (or of the file). Throws std::runtime_error naming the file when a read fails or a
    // block is damaged.
    std::size_t read(std::uint64_t offset, char* into, std::size_t capacity);

    // The error of a file that has shrunk under its reader: its text is not what was measured.
    std::runtime_error changedWhileRead() const;

    // The memory a reader of BGZF text takes beside the reads.
    static std::uint64_t bgzfMemory();

private:
    // Inflates block `block` into `to`, which holds its whole text.
    void inflateBlock(std::size_t block, char* to);

    const int fd_;
    const BgzfBlocks* const blocks_;
    const std::string path_;
    const std::uint64_t bytesAtStart_; // the file's size when its reading began
    const char* const text_ = nullptr; // of bytesAtStart_, where the text is in memory
    // Only for BGZF: the decoder, a block's compressed bytes, and the text of the block that
    // was inflated last, which a read that does not begin at a block's start takes from.
    std::unique_ptr<Decompressor> decompressor_;
    std::unique_ptr<char[]> compressed_;
    std::unique_ptr<char[]> inflated_;
    std::size_t inflatedBlock_ = SIZE_MAX;
};

#endif
