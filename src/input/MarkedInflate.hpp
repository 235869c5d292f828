// Deflate decoding from any bit of a gzip member, so that the member can be inflated in chunks on
// several threads: a chunk begins at a block start that is only guessed, where the 32 KiB of text
// before it are not known yet. Each symbol of its text is then a byte, or a marker that names the
// byte of that window a back-reference copied, to be replaced once the window is known.
//
// The decoder is strict: whatever it does not take for certain (an incomplete code, a byte that
// is not text) is damage, since its caller then decodes the member as one stream, which says
// what is wrong.
#ifndef MARKED_INFLATE_HPP
#define MARKED_INFLATE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr std::size_t deflateWindowBytes = 32768;

// A symbol from here on names byte (symbol - windowMarker) of the window before the chunk.
constexpr std::uint16_t windowMarker = 256;

// The symbols of a chunk's text, in memory of its own that grows as the text does (it is never
// cleared first: every symbol is written before it is read).
struct MarkedText {
    std::unique_ptr<std::uint16_t[]> symbols;
    std::size_t size = 0;
    std::size_t capacity = 0;
    void reserve(std::size_t symbolsWanted);
};

enum class InflateEnd {
    stopReached,    // before a block at or after the bit to stop at
    memberEnded,    // the member's final block ended
    damaged,        // the bits are no deflate data, or not text
    needsMoreInput, // the data ended inside a block
    tooMuchText     // more symbols than the request allows
};

struct InflateResult {
    InflateEnd end = InflateEnd::damaged;
    std::uint64_t bit = 0;         // after the last block decoded whole
    std::uint64_t wholeBlocks = 0; // decoded and ended
};

struct InflateRequest {
    std::uint64_t startBit = 0; // where the first block's header begins
    // Decoding stops before the first block at or after this bit that a guess may begin with:
    // one of dynamic codes, the member's last only with `stopAtFinal` (the next chunk is the
    // member's last). A chunk's guess is then exactly where the chunk before it stops.
    std::uint64_t stopBit = 0;
    bool stopAtFinal = false;
    // The chunk may copy from the 32 KiB before it (markers); else it begins the member.
    bool windowBefore = false;
    // The first block must be one of dynamic codes, not the member's last: where a block
    // start is guessed, those are the blocks a compressor writes nearly always, and their
    // codes' tables rule out most wrong guesses before any text is decoded.
    bool guessedStart = false;
    // The guessed first block may be the member's last: the chunk is the last of the member.
    bool finalGuessed = false;
    // The most symbols the chunk may decode to.
    std::size_t mostSymbols = SIZE_MAX;
};

// Whether the bits at `bit` of [data, data + size) may begin a block of dynamic codes (the
// member's last too where `finalToo`): its counts in range and its code-length code complete,
// which rules out nearly every bit that is no block start, cheaply, before any decoding.
bool mayBeginDynamicBlock(const std::uint8_t* data, std::size_t size, std::uint64_t bit,
                          bool finalToo);
// The first bit from `from` on, before `to`, that may begin such a block; `to` where none does.
std::uint64_t nextPossibleDynamicBlock(const std::uint8_t* data, std::size_t size,
                                       std::uint64_t from, std::uint64_t to, bool finalToo);

// Decodes the blocks `request` asks for from [data, data + size), appending their symbols to
// `text`.
InflateResult inflateMarked(const std::uint8_t* data, std::size_t size,
                            const InflateRequest& request, MarkedText& text);

#endif
