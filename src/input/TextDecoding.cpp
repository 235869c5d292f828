#include "input/TextDecoding.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/thread_pool.h>

#include "base/FileErrors.hpp"
#include "input/DecodingThreads.hpp"

TextDecoding::TextDecoding(ReadFileBytes& bytes, std::size_t blockBytes, BlockDecoding blocks)
    : bytes_(bytes), blockBytes_(blockBytes), blocks_(blocks) {}

TextDecoding::~TextDecoding() {
    if (bgzf_ != nullptr) {
        bgzf_close(bgzf_);
    }
}

bool TextDecoding::produce(Block& block, const StopSignal& stop) {
    block.size = 0;
    if (textEnded_) {
        return false;
    }
    if (bgzf_ != nullptr) {
        return produceOnThreads(block);
    }
    if (chunks_) {
        return produceInChunks(block, stop);
    }
    if (handedInChunks_ > 0) {
        return produceAfterChunks(block, stop);
    }
    if (started_) {
        return decompressor_ ? produceDecompressed(block, stop) : producePlain(block, stop);
    }
    started_ = true;
    if (startOnThreads()) {
        return produceOnThreads(block);
    }
    if (bytes_.readsBlockText()) {
        return producePlain(block, stop);
    }
    return startText(block, stop);
}

bool TextDecoding::startText(Block& block, const StopSignal& stop) {
    // Enough bytes to recognise a compressed container; a pipe may deliver fewer at once.
    while (block.size < longestMagic) {
        const std::size_t got =
            bytes_.readSome(block.data.get() + block.size, blockBytes_ - block.size, stop);
        if (got == 0) {
            break;
        }
        block.size += got;
    }
    const auto* magic = reinterpret_cast<const std::uint8_t*>(block.data.get());
    compression_ = detectCompression(magic, block.size);
    if (compression_ != Compression::NONE) {
        return startDecompressing(block, stop);
    }
    readFirstLine(block, stop);
    textEnded_ = block.size == 0;
    return !textEnded_;
}

void TextDecoding::readFirstLine(Block& block, const StopSignal& stop) {
    // The first line tells SAM text from FASTA and FASTQ; a pipe may deliver it in pieces.
    std::size_t searched = 0;
    while (block.size < blockBytes_ &&
           std::memchr(block.data.get() + searched, '\n', block.size - searched) == nullptr) {
        searched = block.size;
        const std::size_t got =
            bytes_.readSome(block.data.get() + block.size, blockBytes_ - block.size, stop);
        if (got == 0) {
            break;
        }
        block.size += got;
    }
}

bool TextDecoding::startDecompressing(Block& block, const StopSignal& stop) {
    kind_ = compressionName(compression_);
    decompressor_ = makeDecompressor(compression_, blocks_.mostWindowBytes);
    // The bytes read so far are the decoder's first input.
    compressed_ = std::move(block);
    in_ = {reinterpret_cast<const std::uint8_t*>(compressed_.data.get()), compressed_.size};
    block = Block();
    block.data.reset(new char[blockBytes_]);
    if (compression_ == Compression::GZIP && blocks_.memberThreads >= 2 &&
        bytes_.descriptor() >= 0) {
        chunks_ =
            std::make_unique<ParallelGzipText>(bytes_.descriptor(), blocks_.fileBytes,
                                               blocks_.memberThreads, blocks_.chunkBytes, stop);
        return produceInChunks(block, stop);
    }
    bytes_.startReadingAhead();
    return produceDecompressed(block, stop);
}

bool TextDecoding::produceInChunks(Block& block, const StopSignal& stop) {
    const std::optional<std::size_t> got = chunks_->read(block.data.get(), blockBytes_, stop);
    if (got) {
        bytes_.countReadTo(chunks_->fileBytesHandedOn());
        block.size = *got;
        handedInChunks_ += *got;
        textEnded_ = *got == 0;
        return !textEnded_;
    }
    chunks_.reset();
    bytes_.startReadingAhead();
    return handedInChunks_ > 0 ? produceAfterChunks(block, stop) : produceDecompressed(block, stop);
}

bool TextDecoding::produceAfterChunks(Block& block, const StopSignal& stop) {
    while (handedInChunks_ > 0) {
        block.size = 0;
        if (!produceDecompressed(block, stop)) {
            return false;
        }
        const std::size_t skipped =
            static_cast<std::size_t>(std::min<std::uint64_t>(handedInChunks_, block.size));
        handedInChunks_ -= skipped;
        block.size -= skipped;
        if (block.size > 0) {
            std::memmove(block.data.get(), block.data.get() + skipped, block.size);
            return true;
        }
    }
    return produceDecompressed(block, stop);
}

bool TextDecoding::producePlain(Block& block, const StopSignal& stop) {
    block.size = bytes_.readSome(block.data.get(), blockBytes_, stop);
    textEnded_ = block.size == 0;
    return !textEnded_;
}

bool TextDecoding::produceDecompressed(Block& block, const StopSignal& stop) {
    for (;;) {
        if (in_.size == 0 && !mayHoldOutput_) {
            const std::size_t got = bytes_.next(compressed_, stop);
            in_ = {reinterpret_cast<const std::uint8_t*>(compressed_.data.get()), got};
            if (got == 0) {
                if (memberOpen_) {
                    throw fileError("truncated ", kind_, " data in ", quoted(bytes_.path()));
                }
                textEnded_ = true;
                return block.size > 0;
            }
        }
        if (!memberOpen_) {
            decompressor_->startMember();
            memberOpen_ = true;
        }
        ByteSpan space{reinterpret_cast<std::uint8_t*>(block.data.get()) + block.size,
                       blockBytes_ - block.size};
        const std::size_t inBefore = in_.size;
        const std::size_t spaceBefore = space.size;
        bool ended = false;
        try {
            ended = decompressor_->decode(in_, space);
            if (!ended && inBefore > 0 && in_.size == inBefore && space.size == spaceBefore) {
                throw std::runtime_error("the decoder makes no progress");
            }
        } catch (const DecoderMemoryExceeded& error) {
            throw fileError(kind_, " data in ", quoted(bytes_.path()), " needs ", error.what());
        } catch (const std::runtime_error& error) {
            throw fileError("damaged ", kind_, " data in ", quoted(bytes_.path()), ": ",
                            error.what());
        }
        block.size = blockBytes_ - space.size;
        memberOpen_ = !ended;
        // The decoder filled the output and may have more to give without more input.
        mayHoldOutput_ = !ended && space.size == 0;
        if (space.size == 0) {
            return true;
        }
        // The first line is handed on as soon as it is decoded: it tells the format, which the
        // other input waits for before either is read, and a stream may give no more for long.
        if (!firstLineHandedOn_ && std::memchr(block.data.get(), '\n', block.size) != nullptr) {
            firstLineHandedOn_ = true;
            return true;
        }
    }
}

bool TextDecoding::startOnThreads() {
    hFILE* file = bytes_.file();
    if (blocks_.threads == nullptr || file == nullptr) {
        return false;
    }
    // htslib recognised the format by peeking, so the file's first bytes are still buffered.
    std::uint8_t magic[longestMagic];
    const ssize_t peeked = hpeek(file, magic, sizeof magic);
    if (peeked <= 0 ||
        detectCompression(magic, static_cast<std::size_t>(peeked)) != Compression::BGZF) {
        return false;
    }
    hts_tpool* pool = blocks_.threads->pool();
    if (pool == nullptr) {
        return false;
    }
    bgzf_ = bgzf_hopen(file, "r");
    if (bgzf_ == nullptr) {
        throw fileError("Can't read file ", quoted(bytes_.path()), ": ",
                        std::strerror(errno ? errno : EIO));
    }
    bytes_.fileHandedOver();
    compression_ = Compression::BGZF;
    kind_ = compressionName(compression_);
    if (bgzf_thread_pool(bgzf_, pool, blocks_.queue) != 0) {
        throw fileError("Can't start the threads that decode ", quoted(bytes_.path()));
    }
    return true;
}

bool TextDecoding::produceOnThreads(Block& block) {
    const ssize_t got = bgzf_read(bgzf_, block.data.get(), blockBytes_);
    // On threads, a block that fails to decode, or a file cut short, ends the text as if at its
    // end, and only the error code tells. A gzip member that is not BGZF makes htslib go over
    // to inflating the rest of the file in one stream, which sets that code too; from then on
    // the file counts as gzip, and a failure returns -1.
    const bool failedOnThreads =
        bgzf_->errcode != 0 && bgzf_compression(bgzf_) == htsCompression::bgzf;
    if (got < 0 || failedOnThreads) {
        if ((bgzf_->errcode & BGZF_ERR_IO) != 0) {
            throw fileError("truncated ", kind_, " data in ", quoted(bytes_.path()),
                            ": cut short, or a read failed");
        }
        throw fileError("damaged ", kind_, " data in ", quoted(bytes_.path()),
                        ": a block is corrupt or fails its checksum");
    }
    // The threads read the file themselves: the progress counts it read as far as the block
    // the text has come to begins.
    bytes_.countReadTo(static_cast<std::uint64_t>(bgzf_tell(bgzf_) >> 16));
    block.size = static_cast<std::size_t>(got);
    textEnded_ = got == 0;
    return !textEnded_;
}
