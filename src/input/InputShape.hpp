// What an input is, as the file system and its first bytes tell before any reader is built for
// it: all that the run plan needs to decide how the file is read.
#ifndef INPUT_SHAPE_HPP
#define INPUT_SHAPE_HPP

#include <cstdint>
#include <optional>

enum class InputFormat {
    text, // FASTA, FASTQ, SAM or a digest file, which its reader tells apart by the text
    sam,  // text that begins as SAM does: never parsed in parts
    bam,  // BGZF by definition
    cram, // in containers of its own
};

enum class InputCompression {
    none,
    bgzf,
    other, // gzip that is not BGZF, bzip2, xz, zstd
};

struct InputShape {
    InputFormat format = InputFormat::text;
    InputCompression compression = InputCompression::none;
    // The size of a regular file; none: a pipe, terminal or other stream, read once from its
    // start.
    std::optional<std::uint64_t> bytes;
    // The memory that decoding its first bytes asks for beyond the decoder's own: the window
    // of a zstd frame (`zstd --long` makes windows of up to 2 GiB); 0 where none is told.
    std::uint64_t decoderWindow = 0;
};

#endif
