#include "input/Decompressors.hpp"

#include <bzlib.h>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <stdexcept>
#include <string>
// For ZSTD_isSkippableFrame and ZSTD_getFrameHeader, which the shared library exports.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "base/FileErrors.hpp"

Compression detectCompression(const std::uint8_t* data, std::size_t size) {
    auto startsWith = [&](std::initializer_list<std::uint8_t> magic) {
        return size >= magic.size() && std::equal(magic.begin(), magic.end(), data);
    };
    if (startsWith({0x1f, 0x8b})) {
        // BGZF is gzip whose every member says its size in an extra field "BC" (the first one,
        // as bgzip and htslib write it): FLG.FEXTRA, then at byte 12 the field's id and length 2.
        const bool bgzf = size >= 16 && (data[3] & 0x04) != 0 && data[12] == 'B' &&
                          data[13] == 'C' && data[14] == 2 && data[15] == 0;
        return bgzf ? Compression::BGZF : Compression::GZIP;
    }
    if (startsWith({'B', 'Z', 'h'})) {
        return Compression::BZIP2;
    }
    if (startsWith({0xfd, '7', 'z', 'X', 'Z', 0x00})) {
        return Compression::XZ;
    }
    // pzstd begins its files with a skippable frame, which says where the next frame ends.
    if (startsWith({0x28, 0xb5, 0x2f, 0xfd}) || ZSTD_isSkippableFrame(data, size) != 0) {
        return Compression::ZSTD;
    }
    return Compression::NONE;
}

const char* compressionName(Compression compression) {
    switch (compression) {
    case Compression::GZIP:
        return "gzip";
    case Compression::BGZF:
        return "bgzf";
    case Compression::BZIP2:
        return "bzip2";
    case Compression::XZ:
        return "xz";
    case Compression::ZSTD:
        return "zstd";
    case Compression::NONE:
        break;
    }
    return "plain";
}

namespace {

// Skips the zero bytes that `in` begins with; returns how many there were.
std::size_t skipZeros(ConstByteSpan& in) {
    std::size_t zeros = 0;
    while (zeros < in.size && in.data[zeros] == 0) {
        ++zeros;
    }
    in.data += zeros;
    in.size -= zeros;
    return zeros;
}

// isa-l's igzip inflates several times faster than zlib and checks each member's CRC.
class GzipDecompressor : public Decompressor {
public:
    GzipDecompressor() : state_(new inflate_state) { isal_inflate_init(state_.get()); }

    void startMember() override {
        isal_inflate_reset(state_.get());
        state_->crc_flag = ISAL_GZIP;
        memberStarted_ = false;
    }

    bool decode(ConstByteSpan& in, ByteSpan& out) override {
        if (!memberStarted_ && in.size > 0) {
            // gzip ignores zero bytes after the last member (tape blocks pad files so), but
            // nothing after them: no member may follow.
            if (inZeros_ || in.data[0] == 0) {
                inZeros_ = true;
                skipZeros(in);
                if (in.size > 0) {
                    throw std::runtime_error("data after the zeros that end the gzip data");
                }
                return true;
            }
            memberStarted_ = true;
        }
        state_->next_in = const_cast<std::uint8_t*>(in.data);
        state_->avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(in.size, UINT32_MAX));
        state_->next_out = out.data;
        state_->avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size, UINT32_MAX));
        const std::size_t inOffered = state_->avail_in;
        const std::size_t outOffered = state_->avail_out;
        const int status = isal_inflate(state_.get());
        if (status < 0) {
            throw std::runtime_error(describe(status));
        }
        in.data += inOffered - state_->avail_in;
        in.size -= inOffered - state_->avail_in;
        out.data += outOffered - state_->avail_out;
        out.size -= outOffered - state_->avail_out;
        return state_->block_state == ISAL_BLOCK_FINISH;
    }

private:
    static std::string describe(int status) {
        switch (status) {
        case ISAL_INCORRECT_CHECKSUM:
            return "gzip checksum mismatch";
        case ISAL_INVALID_WRAPPER:
            return "invalid gzip header";
        case ISAL_UNSUPPORTED_METHOD:
            return "unsupported gzip compression method";
        default:
            return "corrupt gzip data";
        }
    }

    std::unique_ptr<inflate_state> state_;
    bool memberStarted_ = false;
    bool inZeros_ = false; // past the last member, in the zeros that may follow it
};

class Bzip2Decompressor : public Decompressor {
public:
    // Zeroed allocator pointers make bzip2 use malloc and free.
    Bzip2Decompressor() { std::memset(&stream_, 0, sizeof stream_); }
    ~Bzip2Decompressor() override { end(); }

    void startMember() override {
        // Frees the previous member's decoder, whose memory the memset below would otherwise lose
        // track of. After a failed start open_ stays false, so the destructor does not end a
        // stream that was never begun.
        end();
        std::memset(&stream_, 0, sizeof stream_);
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
            throw std::bad_alloc();
        }
        open_ = true;
    }

    bool decode(ConstByteSpan& in, ByteSpan& out) override {
        stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data));
        // The same 32-bit limit as igzip's: the rest of a larger span waits for the next call.
        stream_.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size, UINT32_MAX));
        stream_.next_out = reinterpret_cast<char*>(out.data);
        stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size, UINT32_MAX));
        const std::size_t inOffered = stream_.avail_in;
        const std::size_t outOffered = stream_.avail_out;
        const int status = BZ2_bzDecompress(&stream_);
        if (status == BZ_MEM_ERROR) {
            throw std::bad_alloc();
        }
        // BZ_OK means that the stream goes on, BZ_STREAM_END that it is complete; any other status
        // is taken as damage.
        if (status != BZ_OK && status != BZ_STREAM_END) {
            throw std::runtime_error("corrupt bzip2 data");
        }
        in.data += inOffered - stream_.avail_in;
        in.size -= inOffered - stream_.avail_in;
        out.data += outOffered - stream_.avail_out;
        out.size -= outOffered - stream_.avail_out;
        return status == BZ_STREAM_END;
    }

private:
    void end() {
        if (open_) {
            BZ2_bzDecompressEnd(&stream_);
            open_ = false;
        }
    }

    bz_stream stream_;
    bool open_ = false;
};

// Between and after its streams, xz allows stream padding: zero bytes, a multiple of four of
// them. Padding is taken here, where a stream would begin, since LZMA_CONCATENATED would need to
// be told where the input ends. The stream's decoder is started at its first byte.
class XzDecompressor : public Decompressor {
public:
    // lzma_end does nothing to a stream that is only initialised, so no flag like the bzip2
    // decoder's open_ is needed.
    ~XzDecompressor() override { lzma_end(&stream_); }

    void startMember() override { streamStarted_ = false; }

    bool decode(ConstByteSpan& in, ByteSpan& out) override {
        if (!streamStarted_) {
            padding_ += skipZeros(in);
            if (in.size == 0) {
                // Padding of a whole number of words may be the end of the file.
                return padding_ % 4 == 0;
            }
            if (padding_ % 4 != 0) {
                throw std::runtime_error("xz stream padding not a multiple of four bytes");
            }
            padding_ = 0;
            startStream();
        }
        stream_.next_in = in.data;
        stream_.avail_in = in.size;
        stream_.next_out = out.data;
        stream_.avail_out = out.size;
        const lzma_ret status = lzma_code(&stream_, LZMA_RUN);
        if (status == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (status != LZMA_OK && status != LZMA_STREAM_END) {
            throw std::runtime_error(status == LZMA_DATA_ERROR || status == LZMA_BUF_ERROR
                                         ? "corrupt xz data"
                                         : "unreadable xz data");
        }
        in.size -= stream_.next_in - in.data;
        in.data = stream_.next_in;
        out.size -= stream_.next_out - out.data;
        out.data = stream_.next_out;
        return status == LZMA_STREAM_END;
    }

private:
    void startStream() {
        lzma_end(&stream_);
        stream_ = LZMA_STREAM_INIT;
        const lzma_ret status = lzma_stream_decoder(&stream_, UINT64_MAX, 0);
        if (status == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (status != LZMA_OK) {
            throw std::runtime_error("cannot start the xz decoder");
        }
        streamStarted_ = true;
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool streamStarted_ = false;
    std::size_t padding_ = 0; // zero bytes since the last stream ended
};

// The window log of the largest window that fits in `bytes`, within what zstd can decode here.
int zstdWindowLog(std::uint64_t bytes) {
    int log = ZSTD_WINDOWLOG_LIMIT_DEFAULT;
    while (log < ZSTD_WINDOWLOG_MAX && (std::uint64_t(1) << (log + 1)) <= bytes) {
        ++log;
    }
    return log;
}

std::string mebibytes(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

class ZstdDecompressor : public Decompressor {
public:
    explicit ZstdDecompressor(std::uint64_t mostWindowBytes)
        : context_(ZSTD_createDCtx()), windowLogMax_(zstdWindowLog(mostWindowBytes)) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
        ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, windowLogMax_);
    }
    ~ZstdDecompressor() override { ZSTD_freeDCtx(context_); }
    ZstdDecompressor(const ZstdDecompressor&) = delete;
    ZstdDecompressor& operator=(const ZstdDecompressor&) = delete;

    // Skippable frames (pzstd's among them) end a member of their own, with no output.
    void startMember() override {
        ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
        frameStarted_ = false;
    }

    bool decode(ConstByteSpan& in, ByteSpan& out) override {
        ZSTD_inBuffer input{in.data, in.size, 0};
        ZSTD_outBuffer output{out.data, out.size, 0};
        const std::size_t status = ZSTD_decompressStream(context_, &output, &input);
        if (ZSTD_isError(status)) {
            switch (ZSTD_getErrorCode(status)) {
            case ZSTD_error_memory_allocation:
                throw std::bad_alloc();
            case ZSTD_error_frameParameter_windowTooLarge:
                throw windowTooLarge(frameStarted_ ? 0 : zstdFrameWindow(in.data, in.size));
            default:
                throw std::runtime_error(
                    errorText("corrupt zstd data (", ZSTD_getErrorName(status), ")"));
            }
        }
        frameStarted_ = true;
        in.data += input.pos;
        in.size -= input.pos;
        out.data += output.pos;
        out.size -= output.pos;
        return status == 0;
    }

private:
    DecoderMemoryExceeded windowTooLarge(std::uint64_t window) const {
        const std::uint64_t allowed = std::uint64_t(1) << windowLogMax_;
        return DecoderMemoryExceeded(
            errorText(window == 0 ? std::string("a window") : "a window of " + mebibytes(window),
                      ", more memory than the decoder is allowed (", mebibytes(allowed), ")"));
    }

    ZSTD_DCtx* context_;
    const int windowLogMax_;
    bool frameStarted_ = false; // whether the member's first bytes have been decoded
};

} // namespace

std::uint64_t zstdFrameWindow(const std::uint8_t* frame, std::size_t size) {
    ZSTD_frameHeader header{};
    return ZSTD_getFrameHeader(&header, frame, size) == 0 ? header.windowSize : 0;
}

std::unique_ptr<Decompressor> makeDecompressor(Compression compression,
                                               std::uint64_t mostWindowBytes) {
    switch (compression) {
    case Compression::GZIP:
    case Compression::BGZF: // a gzip member a block
        return std::make_unique<GzipDecompressor>();
    case Compression::BZIP2:
        return std::make_unique<Bzip2Decompressor>();
    case Compression::XZ:
        return std::make_unique<XzDecompressor>();
    case Compression::ZSTD:
        return std::make_unique<ZstdDecompressor>(mostWindowBytes);
    case Compression::NONE:
        break;
    }
    return nullptr;
}
