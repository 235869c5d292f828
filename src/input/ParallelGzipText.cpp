/*
 * Inflates a gzip file of one member on several threads and gives its text in order, or gives up
 * with no value wherever something does not fit. Chunks are decoded side by side from guessed
 * block starts into bytes and markers. Each then waits for the chunk before it, is proven by
 * starting on the very bit where that one stopped, and resolves its markers with that one's
 * window. The chunks' CRCs are combined and compared with the file's trailer. Either the object's
 * own workers do this and read() takes the text, or callers drive it with inflateChunk(),
 * setHead() and nextHead(). Chunk slots and their flags are shared under `mutex_`.
 */
#include "input/ParallelGzipText.hpp"

#include <algorithm>
#include <cstring>

#include <isa-l/crc.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/FileIo.hpp"
#include "input/Crc32Combine.hpp"
#include "input/Decompressors.hpp"

namespace {

constexpr std::size_t gzipTrailerBytes = 8;
// Past the next chunk's start, a chunk reads this much more of the file at first: its last
// block ends there nearly always. Where it does not, it reads more, four times as much each time.
constexpr std::uint64_t firstOverreach = 256 * 1024;
// A chunk's text is about four times its compressed bytes; its memory begins at that. A chunk of
// text that compresses far better (deflate allows a thousand times) would take that much more
// memory, a chunk in flight for each thread: from this ratio on, the one stream decodes it.
constexpr std::uint64_t expectedRatio = 4;
// Both ratios count symbols, which take two bytes each: a chunk of 1 MiB begins with memory for 4
// Mi symbols (8 MiB) and is given up beyond 16 Mi.
constexpr std::uint64_t mostRatio = 16;

std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

} // namespace

// Gives the offset of the deflate data, or none where the bytes are no gzip header, use reserved
// flags, or end before the header does. The skips below may run past `size`; the check at the end
// catches them all.
std::optional<std::size_t> gzipHeaderBytes(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t fixedBytes = 10;
    if (size < fixedBytes || data[0] != 0x1f || data[1] != 0x8b || data[2] != 8 ||
        (data[3] & 0xE0) != 0) {
        return std::nullopt;
    }
    const std::uint8_t flags = data[3];
    std::size_t at = fixedBytes;
    if ((flags & 4) != 0) {
        if (size < at + 2) {
            return std::nullopt;
        }
        // The extra field tells its own length in two bytes, lowest first: 06 00 at offset 10
        // moves `at` to 18.
        at += 2 + (std::size_t(data[at]) | std::size_t(data[at + 1]) << 8);
    }
    // The name (8) and the comment (16) stand in this order, each ended by a zero byte. Where that
    // zero is not found, stepping over it puts `at` past `size`.
    for (const std::uint8_t zeroEnded : {8, 16}) {
        if ((flags & zeroEnded) != 0) {
            while (at < size && data[at] != 0) {
                ++at;
            }
            ++at;
        }
    }
    if ((flags & 2) != 0) {
        at += 2;
    }
    if (at > size) {
        return std::nullopt;
    }
    return at;
}

// Decodes up to `bytes` of text from the file's start with the ordinary decoder. The result is
// shorter where the input read or the decoding ends sooner, and none where reading fails, the
// header is no gzip header, or decoding throws a runtime error.
std::optional<std::string> gzipTextStart(int fd, std::size_t bytes) {
    // Text of four-line records compresses to a third at most of what it was.
    std::string compressed(bytes + 4096, '\0');
    const IoResult got = readFullyAt(fd, compressed.data(), compressed.size(), 0);
    const auto* data = reinterpret_cast<const std::uint8_t*>(compressed.data());
    if (got.error != 0 || !gzipHeaderBytes(data, got.bytes)) {
        return std::nullopt;
    }
    std::string text(bytes, '\0');
    ConstByteSpan in{data, got.bytes};
    ByteSpan out{reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
    try {
        const auto decoder = makeDecompressor(Compression::GZIP);
        decoder->startMember();
        while (out.size > 0 && in.size > 0) {
            // A call that neither takes input nor writes output would be repeated forever, so it
            // ends the loop.
            const std::size_t before = in.size + out.size;
            if (decoder->decode(in, out) || in.size + out.size == before) {
                break;
            }
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    text.resize(text.size() - out.size);
    return text;
}

// Lays out the chunks and starts the workers last, since they use everything set before. With an
// unusable header there are no chunks or workers, and read() gives no value. With 0 threads no
// worker starts, and chunks are decoded only through inflateChunk().
ParallelGzipText::ParallelGzipText(int fd, std::uint64_t fileBytes, int threads,
                                   std::uint64_t chunkBytes, const StopSignal& stop)
    : fd_(fd), fileBytes_(fileBytes), chunkBytes_(std::max<std::uint64_t>(chunkBytes, 512)) {
    // A header with a name or comment of more than a few KiB is no file worth the threads.
    std::uint8_t header[4096];
    const IoResult got = readFullyAt(fd_, header, sizeof header, 0);
    const std::optional<std::size_t> headerBytes =
        got.error == 0 ? gzipHeaderBytes(header, got.bytes) : std::nullopt;
    if (!headerBytes || *headerBytes + gzipTrailerBytes >= fileBytes_) {
        inDoubt_ = true;
        return;
    }
    deflateStart_ = *headerBytes;
    const std::uint64_t deflateBytes = fileBytes_ - gzipTrailerBytes - deflateStart_;
    // Rounded up, so that the last chunk takes the rest: 2,500 bytes in chunks of 1,000 make
    // three, the last of 500.
    chunkCount_ = std::max<std::uint64_t>(1, (deflateBytes + chunkBytes_ - 1) / chunkBytes_);
    chunks_.resize(static_cast<std::size_t>(chunkCount_));
    // One condition for each chunk, so that a chunk's progress wakes only those waiting for it.
    // Condition variables cannot be moved, hence an array and not a vector.
    chunkChanged_.reset(new std::condition_variable[static_cast<std::size_t>(chunkCount_)]);
    // One chunk for each thread, and one more that is being handed on.
    ahead_ = static_cast<std::size_t>(threads) + 1;
    const int workers = static_cast<int>(std::min<std::uint64_t>(threads, chunkCount_));
    for (int i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<BackgroundWork>(stop));
        workers_.back()->start([this](const StopSignal& own) { work(own); });
    }
}

// All workers are asked to stop before the first is destroyed, so that they wind down together.
// They go here, before the mutex, conditions and chunks that they use.
ParallelGzipText::~ParallelGzipText() {
    for (const auto& worker : workers_) {
        worker->requestStop();
    }
    workers_.clear();
}

std::uint64_t ParallelGzipText::fileBytesHandedOn() const {
    return ended_ ? fileBytes_ : std::min(fileBytes_, chunkStart(handing_));
}

std::uint64_t ParallelGzipText::chunkStart(std::uint64_t index) const {
    return deflateStart_ + index * chunkBytes_;
}

std::uint8_t* ParallelGzipText::CompressedBytes::room(std::size_t wanted) {
    if (wanted > capacity) {
        bytes.reset();
        bytes.reset(new std::uint8_t[wanted]);
        capacity = wanted;
    }
    return bytes.get();
}

void ParallelGzipText::work(const StopSignal& stop) {
    CompressedBytes compressed;
    for (;;) {
        std::uint64_t index = 0;
        Chunk* chunk = nullptr;
        {
            // Bounds the memory in flight: with 4 threads `ahead_` is 5, and while chunk 3 is
            // handed on no chunk after 7 is begun. takeChunk() moves that limit on.
            StoppableWait wait(stop, mutex_, handed_);
            if (!wait.until([&] {
                    return nextToDecode_ >= chunkCount_ || nextToDecode_ < handing_ + ahead_;
                }) ||
                nextToDecode_ >= chunkCount_) {
                return;
            }
            // Indices are given out in rising order and a chunk waits only for the one before it,
            // so every wait leads back to a chunk already being worked on, and at last to chunk 0,
            // which waits for none.
            index = nextToDecode_++;
            chunks_[index] = std::make_unique<Chunk>();
            if (!spareTexts_.empty()) {
                chunks_[index]->text = std::move(spareTexts_.back());
                spareTexts_.pop_back();
            }
            chunk = chunks_[index].get();
        }
        if (!inflate(index, *chunk, compressed, stop)) {
            return;
        }
    }
}

// Decodes a chunk, waits for the window of the one before, proves the chunk's start and resolves
// its markers. False means only that the work was stopped while waiting; a failure is noted in the
// chunk and still gives true.
bool ParallelGzipText::inflate(std::uint64_t index, Chunk& chunk, CompressedBytes& compressed,
                               const StopSignal& stop) {
    // Any failure of a chunk is doubt about the file, which the one stream then settles.
    try {
        decode(index, chunk, compressed);
    } catch (const std::exception&) {
        chunk.failed = true;
    }
    // Each symbol becomes one byte. The count is kept apart because the text's memory may be moved
    // out while later chunks and the CRC still need it.
    chunk.bytes = chunk.text.size;
    const Chunk* before = nullptr;
    {
        StoppableWait wait(stop, mutex_, chunkChanged_[index > 0 ? index - 1 : 0]);
        if (index > 0 &&
            !wait.until([&] { return chunks_[index - 1] && chunks_[index - 1]->windowDone; })) {
            return false;
        }
        before = index > 0 ? chunks_[index - 1].get() : nullptr;
        if (before != nullptr && !before->proven) {
            // Its window is no text to resolve markers with.
            chunk.failed = true;
        }
        // The proof runs on from chunk 0, whose start is known. The text before must also fill a
        // whole window: after only 20,000 bytes, the window's first 12,768 would be filler that a
        // marker could name.
        chunk.proven =
            !chunk.failed &&
            (before == nullptr || (chunk.startBit == before->endBit && !before->memberEnded &&
                                   before->textBefore + before->bytes >= deflateWindowBytes));
        chunk.textBefore = before != nullptr ? before->textBefore + before->bytes : 0;
    }
    if (!chunk.failed) {
        try {
            // The window is read without the lock. It stays in place because takeChunk() frees a
            // chunk only after the next one is resolved, and inflateChunk() frees a window only
            // after this call.
            resolve(index, chunk, before != nullptr ? before->window.get() : nullptr);
        } catch (const std::exception&) {
            chunk.failed = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A chunk that failed before its window was made lends none to the next.
        if (!chunk.windowDone) {
            chunk.proven = false;
        }
        // Set for a failed chunk too, or the next chunk and the reader would wait for it forever.
        chunk.windowDone = true;
        chunk.resolved = true;
    }
    chunkChanged_[index].notify_all();
    return true;
}

// Decodes one chunk on the caller's thread, in the caller's memory. The returned text points into
// `memory`, so it lasts only until that is used again. The chunk before must be inflated by
// another call, or this one waits until it is stopped.
ParallelGzipText::ChunkText ParallelGzipText::inflateChunk(std::uint64_t index, ChunkMemory& memory,
                                                           const StopSignal& stop) {
    Chunk* chunk = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunks_[index] = std::make_unique<Chunk>();
        chunk = chunks_[index].get();
    }
    chunk->text = std::move(memory.text);
    const bool inflated = inflate(index, *chunk, memory.compressed, stop);
    // Taken back before the throw, so that the caller keeps its memory when the work is stopped.
    memory.text = std::move(chunk->text);
    if (!inflated) {
        throw WorkStopped();
    }
    if (index > 0) {
        // The chunk's markers were the window's only readers.
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the window goes; nextHead() still needs the chunk's CRC, byte count and flags.
        chunks_[index - 1]->window.reset();
    }
    return {reinterpret_cast<char*>(memory.text.symbols.get()), chunk->bytes,
            chunk->proven && !chunk->failed, chunk->memberEnded};
}

// `headDone` is separate from the value, since a head of none is an answer too and must wake
// nextHead() for the chunk before.
void ParallelGzipText::setHead(std::uint64_t index, std::optional<std::string> head) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunks_[index]->head = std::move(head);
        chunks_[index]->headDone = true;
    }
    chunkChanged_[index].notify_all();
}

// Waits for what setHead() stored for the next chunk and moves it out, so it can be asked for once
// per chunk. Where the member ends in this chunk, the trailer is checked instead, and an empty
// string says that nothing follows. None means doubt.
std::optional<std::string> ParallelGzipText::nextHead(std::uint64_t index, const StopSignal& stop) {
    if (!chunks_[index]->memberEnded) {
        StoppableWait wait(stop, mutex_, chunkChanged_[std::min(index + 1, chunkCount_ - 1)]);
        if (index + 1 == chunkCount_ ||
            !wait.until([&] { return chunks_[index + 1] && chunks_[index + 1]->headDone; })) {
            if (index + 1 == chunkCount_) {
                return std::nullopt;
            }
            throw WorkStopped();
        }
        Chunk& next = *chunks_[index + 1];
        if (!next.proven || next.failed) {
            return std::nullopt;
        }
        return std::move(next.head);
    }
    // The member ends in this chunk, where its last block ends past the next chunk's start:
    // its CRC is that of the text of every chunk up to here.
    std::uint32_t crc = 0;
    std::uint64_t textBytes = 0;
    for (std::uint64_t i = 0; i <= index; ++i) {
        StoppableWait wait(stop, mutex_, chunkChanged_[i]);
        if (!wait.until([&] { return chunks_[i] && chunks_[i]->resolved; })) {
            throw WorkStopped();
        }
        const Chunk& chunk = *chunks_[i];
        if (!chunk.proven || chunk.failed) {
            return std::nullopt;
        }
        // Joins two CRCs from their values and the second text's length, without reading the text
        // again.
        crc = i == 0 ? chunk.crc : crc32Combine(crc, chunk.crc, chunk.bytes);
        textBytes += chunk.bytes;
    }
    if (!trailerMatches(*chunks_[index], crc, textBytes)) {
        return std::nullopt;
    }
    return std::string();
}

// Finds where the chunk's first block begins and decodes from there to the first block the next
// chunk may begin with. It touches no shared state but this chunk, so it runs without the lock.
void ParallelGzipText::decode(std::uint64_t index, Chunk& chunk,
                              CompressedBytes& compressed) const {
    const bool last = index + 1 == chunkCount_;
    const std::uint64_t from = chunkStart(index);
    const std::uint64_t next = last ? fileBytes_ : chunkStart(index + 1);
    std::uint64_t overreach = firstOverreach;
    // The bits a guessed start is looked for in, the chunk's first, go on to the next start.
    std::uint64_t firstGuess = 0;
    for (;;) {
        const std::uint64_t to = std::min(fileBytes_, next + overreach);
        const auto size = static_cast<std::size_t>(to - from);
        std::uint8_t* const bytes = compressed.room(size);
        const IoResult got = readFullyAt(fd_, bytes, size, from);
        if (got.error != 0 || got.bytes != size) {
            chunk.failed = true;
            return;
        }
        chunk.text.size = 0;
        chunk.text.reserve(static_cast<std::size_t>(chunkBytes_ * expectedRatio));
        InflateRequest request;
        // Bits are counted from this chunk's first byte here. The last chunk has no next one to
        // stop for and runs to the member's end.
        request.stopBit = last ? UINT64_MAX : (next - from) * 8;
        // Must agree with `finalGuessed` of the last chunk: if only one of the two took a final
        // block for a start, the chunks would not meet on the same bit.
        request.stopAtFinal = index + 2 == chunkCount_;
        request.mostSymbols = static_cast<std::size_t>(chunkBytes_ * mostRatio);
        InflateResult result;
        if (index == 0) {
            result = inflateMarked(bytes, size, request, chunk.text);
        } else {
            request.windowBefore = true;
            request.guessedStart = true;
            request.finalGuessed = last;
            const std::uint64_t guessEnd = (std::min(next, to) - from) * 8;
            for (request.startBit =
                     nextPossibleDynamicBlock(bytes, size, firstGuess, guessEnd, last);
                 request.startBit < guessEnd;
                 request.startBit =
                     nextPossibleDynamicBlock(bytes, size, request.startBit + 1, guessEnd, last)) {
                chunk.text.size = 0;
                result = inflateMarked(bytes, size, request, chunk.text);
                // Damage within the first block means a wrong guess, and the next candidate is
                // tried. After a whole block the guess is kept, and damage then fails the chunk
                // below.
                if (result.end != InflateEnd::damaged || result.wholeBlocks > 0) {
                    break;
                }
            }
            if (request.startBit >= guessEnd) {
                chunk.failed = true;
                return;
            }
        }
        if (result.end == InflateEnd::needsMoreInput && to < fileBytes_) {
            overreach *= 4;
            // Earlier candidates are already ruled out, and the bit stays valid as the larger read
            // begins at the same byte. With chunks of 1 MiB the reads are 1.25, 2 and then 5 MiB,
            // up to the file's end.
            firstGuess = request.startBit;
            continue;
        }
        // The last chunk must reach the member's end; any other may also stop where the next
        // begins. Too much text or input that ran out at the file's end is a failure.
        const bool sound = result.end == InflateEnd::memberEnded ||
                           (result.end == InflateEnd::stopReached && !last);
        chunk.failed = !sound;
        chunk.memberEnded = result.end == InflateEnd::memberEnded;
        // Counted from the file's start, so that one chunk's end can be compared with the next
        // one's start.
        chunk.startBit = from * 8 + request.startBit;
        chunk.endBit = from * 8 + result.bit;
        return;
    }
}

// Turns the symbols into bytes within their own memory and takes their CRC. The window for the
// next chunk is made first, while the symbols are still whole.
void ParallelGzipText::resolve(std::uint64_t index, Chunk& chunk,
                               const std::uint8_t* windowBefore) {
    const std::uint16_t* symbols = chunk.text.symbols.get();
    const std::size_t size = chunk.text.size;
    static const std::uint8_t noWindow[deflateWindowBytes] = {};
    const std::uint8_t* before = windowBefore != nullptr ? windowBefore : noWindow;
    auto byteOf = [before](std::uint16_t symbol) {
        return symbol < windowMarker ? static_cast<std::uint8_t>(symbol)
                                     : before[symbol - windowMarker];
    };
    // The next chunk's window first, so that it can be at work while this one is finished.
    chunk.window.reset(new std::uint8_t[deflateWindowBytes]);
    const std::size_t fromText = std::min(size, deflateWindowBytes);
    const std::size_t kept = deflateWindowBytes - fromText;
    // A text shorter than a window keeps the end of the one before: with 20,000 symbols, its last
    // 12,768 bytes move to the front and the text follows.
    std::memcpy(chunk.window.get(), before + deflateWindowBytes - kept, kept);
    for (std::size_t i = 0; i < fromText; ++i) {
        chunk.window[kept + i] = byteOf(symbols[size - fromText + i]);
    }
    {
        // From here on the next chunk may read the window, so it must be complete and is not
        // written again.
        std::lock_guard<std::mutex> lock(mutex_);
        chunk.windowDone = true;
    }
    chunkChanged_[index].notify_all();
    // In place: byte i is written over symbol i / 2, which has been read by then.
    auto* text = reinterpret_cast<std::uint8_t*>(chunk.text.symbols.get());
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen symbols at a time, as bytes; then the few of them that are markers (a header's
    // first bytes, copied from record to record) from the window. The bytes written lie before
    // the symbols still to be read.
    const __m128i markers = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i + 8));
        // Packing saturates: a marker becomes 255, or 0 from 32768 on, where it counts as
        // negative. Those bytes are replaced below.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i), _mm_packus_epi16(low, high));
        const __m128i lowBytes = _mm_cmpeq_epi16(_mm_and_si128(low, markers), zero);
        const __m128i highBytes = _mm_cmpeq_epi16(_mm_and_si128(high, markers), zero);
        // One bit for each symbol, set where its high byte is not zero: a marker at place 3 alone
        // gives 0x0008.
        auto marked = static_cast<unsigned>(
            ~_mm_movemask_epi8(_mm_packs_epi16(lowBytes, highBytes)) & 0xFFFF);
        if (marked == 0) {
            continue;
        }
        // The first bytes written may lie over these symbols: they are read from a copy.
        std::uint16_t group[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group + 8), high);
        while (marked != 0) {
            const auto j = static_cast<std::size_t>(__builtin_ctz(marked));
            text[i + j] = before[group[j] - windowMarker];
            marked &= marked - 1;
        }
    }
#endif
    for (; i < size; ++i) {
        text[i] = byteOf(symbols[i]);
    }
    // Each chunk's CRC starts afresh from 0, as combining them needs.
    chunk.crc = crc32_gzip_refl(0, text, size);
}

// The final block may end inside a byte, so the trailer starts at the next whole one: bit 8001
// gives byte 1001. It must be the file's last 8 bytes; a further member or other bytes after it
// give false. The length is compared modulo 2^32, so 5 GiB of text is stored as 1 GiB.
bool ParallelGzipText::trailerMatches(const Chunk& last, std::uint32_t crc,
                                      std::uint64_t textBytes) const {
    const std::uint64_t trailerStart = (last.endBit + 7) / 8;
    if (trailerStart + gzipTrailerBytes != fileBytes_) {
        return false;
    }
    std::uint8_t trailer[gzipTrailerBytes];
    const IoResult got = readFullyAt(fd_, trailer, sizeof trailer, trailerStart);
    if (got.error != 0 || got.bytes != sizeof trailer) {
        return false;
    }
    return readLittleEndian32(trailer) == crc &&
           readLittleEndian32(trailer + 4) == static_cast<std::uint32_t>(textBytes);
}

// Moves on to the next chunk, waiting until it is resolved, and frees the one before. False means
// doubt: no chunk is left though the member has not ended, the chunk is not proven, or the trailer
// differs.
bool ParallelGzipText::takeChunk(const StopSignal& stop) {
    const std::uint64_t index = started_ ? handing_ + 1 : 0;
    if (index >= chunkCount_) {
        return false;
    }
    Chunk* chunk = nullptr;
    {
        StoppableWait wait(stop, mutex_, chunkChanged_[index]);
        if (!wait.until([&] { return chunks_[index] && chunks_[index]->resolved; })) {
            throw WorkStopped();
        }
        chunk = chunks_[index].get();
    }
    if (chunk->failed || !chunk->proven) {
        return false;
    }
    if (started_) {
        const Chunk& before = *chunks_[handing_];
        // `crc_` and `textBefore_` cover the chunks before the one in hand, so a chunk is added as
        // it is left, before it is freed below.
        crc_ = index == 1 ? before.crc : crc32Combine(crc_, before.crc, before.bytes);
        textBefore_ += before.bytes;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The chunk before has been handed on, and its window has been used.
        if (started_) {
            spareTexts_.push_back(std::move(chunks_[handing_]->text));
            chunks_[handing_].reset();
        }
        handing_ = index;
    }
    handed_.notify_all();
    started_ = true;
    handedInChunk_ = 0;
    // The trailer is checked before any text of the member's last chunk goes out, but the text of
    // earlier chunks has been handed on by then.
    return !chunk->memberEnded ||
           trailerMatches(*chunk,
                          index == 0 ? chunk->crc : crc32Combine(crc_, chunk->crc, chunk->bytes),
                          textBefore_ + chunk->bytes);
}

// Gives at most what is left of one chunk, so a count below `capacity` is no sign of the end; 0
// is, and `capacity` must therefore not be 0. Once there is doubt, every later call gives no value
// too.
std::optional<std::size_t> ParallelGzipText::read(char* into, std::size_t capacity,
                                                  const StopSignal& stop) {
    if (inDoubt_) {
        return std::nullopt;
    }
    for (;;) {
        if (ended_) {
            return 0;
        }
        if (started_) {
            const Chunk& chunk = *chunks_[handing_];
            if (handedInChunk_ < chunk.bytes) {
                const std::size_t count = std::min(capacity, chunk.bytes - handedInChunk_);
                std::memcpy(
                    into, reinterpret_cast<const char*>(chunk.text.symbols.get()) + handedInChunk_,
                    count);
                handedInChunk_ += count;
                return count;
            }
            // takeChunk() has already matched the trailer for this chunk, so its text running out
            // is the end.
            if (chunk.memberEnded) {
                ended_ = true;
                continue;
            }
        }
        if (!takeChunk(stop)) {
            inDoubt_ = true;
            return std::nullopt;
        }
    }
}
