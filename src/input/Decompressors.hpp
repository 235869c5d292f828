// Decoders for the compressed containers that read files come in, recognised by their
// magic bytes (BGZF, what bgzip writes, by the BC field of its gzip header). Each decodes one
// member (gzip member, bzip2 stream, xz stream, zstd frame) at a time; the caller starts a new
// member whenever input follows the end of one.
#ifndef DECOMPRESSORS_HPP
#define DECOMPRESSORS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

enum class Compression { NONE, GZIP, BGZF, BZIP2, XZ, ZSTD };

// The container that bytes [data, data + size) begin with; NONE when they begin with none of
// the known magic numbers (or are too few to tell).
Compression detectCompression(const std::uint8_t* data, std::size_t size);

// The most bytes detectCompression ever looks at.
constexpr std::size_t longestMagic = 16;

const char* compressionName(Compression compression);

// A buffer window that a decoder advances as it consumes or fills it.
struct ByteSpan {
    std::uint8_t* data;
    std::size_t size;
};
struct ConstByteSpan {
    const std::uint8_t* data;
    std::size_t size;
};

// Data that asks for more memory than a decoder may take (a zstd frame of a window over
// 128 MiB, as `zstd --long=31` writes). The message says what it asks for, as in "needs ...".
class DecoderMemoryExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Decompressor {
public:
    virtual ~Decompressor() = default;

    // Prepares for a new member; called before the first decode and after each member ends.
    virtual void startMember() = 0;

    // Decodes as much of `in` into `out` as fits, advancing both. Returns true when the member
    // has ended and all of its output has been delivered. Throws std::runtime_error (with a
    // message that does not name the file) when the data is damaged, DecoderMemoryExceeded
    // when it is sound but needs more memory than the decoder is allowed.
    virtual bool decode(ConstByteSpan& in, ByteSpan& out) = 0;
};

std::unique_ptr<Decompressor> makeDecompressor(Compression compression);

#endif
