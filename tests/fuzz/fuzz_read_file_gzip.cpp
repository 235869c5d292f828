// Arbitrary bytes through the gzip path: compressed here, the text must load exactly as it does
// uncompressed; taken as damaged gzip data (behind a gzip magic), it may only be rejected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <zlib.h>

#include "ReadFileFuzzing.hpp"
#include "input/Decompressors.hpp"

namespace {

// One compressor for the process, reset for each input: setting one up costs more than the
// compressing.
z_stream& compressor() {
    static z_stream stream{};
    // 15 window bits, plus 16 for a gzip header and trailer instead of zlib's.
    static const bool ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                                           Z_DEFAULT_STRATEGY) == Z_OK;
    if (!ready || deflateReset(&stream) != Z_OK) {
        std::abort();
    }
    return stream;
}

std::string gzipCompress(const std::string& text) {
    z_stream& stream = compressor();
    std::string packed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    packed.resize(stream.total_out);
    return packed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Text that itself starts like a compressed file or a CRAM file is read as such when plain,
    // and rejected once it is the content of a gzip file; there is nothing to compare.
    const bool cram = bytes.compare(0, 4, "CRAM") == 0;
    if (detectCompression(data, size) == Compression::NONE && !cram) {
        const auto plain = fuzzing::load(bytes);
        const auto packed = fuzzing::load(gzipCompress(bytes));
        fuzzing::require(plain.has_value() == packed.has_value());
        if (plain && packed) {
            fuzzing::require(*plain == *packed);
            fuzzing::checkReadSet(*packed, bytes);
        }
    }

    const std::string gzipMagic = "\x1f\x8b";
    const bool hasMagic = bytes.compare(0, gzipMagic.size(), gzipMagic) == 0;
    fuzzing::load(hasMagic ? bytes : gzipMagic + bytes);
    return 0;
}
