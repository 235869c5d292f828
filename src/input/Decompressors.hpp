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

// Data that asks for more memory than a decoder may take (a zstd frame of a window over what
// the run allows, as `zstd --long=31` writes). The message says what it asks for, as in "needs
// ...".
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

// The window a zstd frame may ask for unless the run allows more: zstd's own default (128 MiB),
// which frames made without --long or --ultra keep to.
constexpr std::uint64_t defaultDecoderWindowBytes = std::uint64_t(1) << 27;

// A decoder of the compression whose window (a zstd frame's) takes at most `mostWindowBytes`.
std::unique_ptr<Decompressor>
makeDecompressor(Compression compression,
                 std::uint64_t mostWindowBytes = defaultDecoderWindowBytes);

// The most bytes of a zstd frame's header.
constexpr std::size_t zstdFrameHeaderMostBytes = 18;

// The window the zstd frame that begins at `frame` asks for, or 0 where the bytes do not begin
// with such a frame's header.
std::uint64_t zstdFrameWindow(const std::uint8_t* frame, std::size_t size);

#endif
