#include "input/MarkedInflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

void MarkedText::reserve(std::size_t symbolsWanted) {
    if (symbolsWanted <= capacity) {
        return;
    }
    const std::size_t grown = std::max(symbolsWanted, capacity + capacity / 2);
    std::unique_ptr<std::uint16_t[]> larger(new std::uint16_t[grown]);
    if (size > 0) {
        std::memcpy(larger.get(), symbols.get(), size * sizeof(std::uint16_t));
    }
    symbols = std::move(larger);
    capacity = grown;
}

namespace {

// Thrown inside the decoder only; the caller gets an InflateEnd.
struct Damaged {};
struct OutOfInput {};
struct TooMuchText {};

// Bits from the first byte's lowest on, as deflate packs them, with zeros past the end of the
// data; reading far past it means the data ended inside a block.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size, std::uint64_t bit)
        : data_(data), size_(size), next_(static_cast<std::size_t>(bit / 8)) {
        if (next_ > size_) {
            throw OutOfInput();
        }
        refill();
        take(static_cast<unsigned>(bit % 8));
    }

    // At least 56 bits are held after this.
    void refill() {
        if (next_ + 8 <= size_) {
            std::uint64_t word;
            std::memcpy(&word, data_ + next_, sizeof word);
            held_ |= word << count_;
            next_ += (63 - count_) / 8;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            if (next_ >= size_ + 8) {
                throw OutOfInput();
            }
            const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
            held_ |= byte << count_;
            ++next_;
            count_ += 8;
        }
    }

    std::uint64_t peek() const { return held_; }
    void take(unsigned bits) {
        held_ >>= bits;
        count_ -= bits;
    }
    // Up to 32 bits, refilled first where fewer are held.
    std::uint32_t bits(unsigned wanted) {
        if (count_ < wanted) {
            refill();
        }
        const auto value = static_cast<std::uint32_t>(held_ & ((std::uint64_t(1) << wanted) - 1));
        take(wanted);
        return value;
    }
    void toByteBoundary() { take(count_ % 8); }
    // The bit of the data that is read next.
    std::uint64_t position() const { return std::uint64_t(next_) * 8 - count_; }
    // Whether bits past the end of the data have been taken.
    bool overrun() const { return position() > std::uint64_t(size_) * 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_;
    std::uint64_t held_ = 0;
    unsigned count_ = 0;
};

constexpr unsigned fastBits = 10;
constexpr unsigned longestCode = 15;

// A canonical prefix code: codes of up to fastBits found in one look-up, longer ones a bit at a
// time from the counts of each length.
struct PrefixCode {
    std::array<std::uint16_t, 1u << fastBits> fast; // symbol << 4 | length; 0: look further
    std::array<std::uint16_t, longestCode + 1> counts;
    std::array<std::uint16_t, 288> sorted; // symbols in the order of their codes
};

std::uint32_t reversed(std::uint32_t code, unsigned length) {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < length; ++i) {
        result = (result << 1) | ((code >> i) & 1);
    }
    return result;
}

// Builds the code of `lengths`; false where it is not complete (over-subscribed, or lacking
// codes), which deflate data from a compressor never is but a wrong guess nearly always is.
bool buildCode(const std::uint8_t* lengths, unsigned symbols, PrefixCode& code) {
    code.counts.fill(0);
    for (unsigned s = 0; s < symbols; ++s) {
        ++code.counts[lengths[s]];
    }
    code.counts[0] = 0;
    std::int32_t left = 1;
    for (unsigned length = 1; length <= longestCode; ++length) {
        left = 2 * left - code.counts[length];
        if (left < 0) {
            return false;
        }
    }
    if (left != 0) {
        return false;
    }
    std::array<std::uint16_t, longestCode + 2> offsets{};
    for (unsigned length = 1; length <= longestCode; ++length) {
        offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + code.counts[length]);
    }
    std::array<std::uint32_t, longestCode + 1> nextCode{};
    std::uint32_t start = 0;
    for (unsigned length = 1; length <= longestCode; ++length) {
        start = (start + code.counts[length - 1]) << 1;
        nextCode[length] = start;
    }
    code.fast.fill(0);
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) {
            continue;
        }
        code.sorted[offsets[length]++] = static_cast<std::uint16_t>(s);
        const std::uint32_t bits = reversed(nextCode[length]++, length);
        if (length <= fastBits) {
            const auto entry = static_cast<std::uint16_t>(s << 4 | length);
            for (std::uint32_t i = bits; i < (1u << fastBits); i += 1u << length) {
                code.fast[i] = entry;
            }
        }
    }
    return true;
}

// A code longer than the table's bits: canonical codes of one length are consecutive, the first
// of each length following the last of the length before.
unsigned decodeLongSymbol(BitReader& in, const PrefixCode& code) {
    const std::uint64_t held = in.peek();
    std::uint32_t value = 0;
    std::uint32_t first = 0;
    std::uint32_t index = 0;
    for (unsigned length = 1; length <= longestCode; ++length) {
        value |= static_cast<std::uint32_t>((held >> (length - 1)) & 1);
        const std::uint32_t count = code.counts[length];
        if (value - first < count) {
            in.take(length);
            return code.sorted[index + value - first];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    throw Damaged();
}

inline unsigned decodeSymbol(BitReader& in, const PrefixCode& code) {
    const std::uint16_t entry = code.fast[in.peek() & ((1u << fastBits) - 1)];
    if (entry != 0) {
        in.take(entry & 15);
        return entry >> 4;
    }
    return decodeLongSymbol(in, code);
}

constexpr std::array<std::uint16_t, 29> lengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                        4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                        9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// FASTQ and FASTA are printable ASCII in lines; anything else ends the guess (or the chunk).
struct TextBytes {
    std::array<bool, 256> allowed{};
    TextBytes() {
        for (int c = 0x20; c < 0x7F; ++c) {
            allowed[c] = true;
        }
        allowed['\n'] = allowed['\r'] = allowed['\t'] = true;
    }
};
const TextBytes textBytes;

struct FixedCodes {
    PrefixCode literals;
    PrefixCode distances;
    FixedCodes() {
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        buildCode(lengths.data(), 288, literals);
        // Of the fixed distance code's 32 codes only 30 are used; the other two are damage.
        std::array<std::uint8_t, 32> all{};
        all.fill(5);
        buildCode(all.data(), 32, distances);
    }
};
const FixedCodes fixedCodes;

void readDynamicCodes(BitReader& in, PrefixCode& literals, PrefixCode& distances) {
    in.refill();
    const unsigned literalCount = in.bits(5) + 257;
    const unsigned distanceCount = in.bits(5) + 1;
    const unsigned lengthCodeCount = in.bits(4) + 4;
    if (literalCount > 286 || distanceCount > 30) {
        throw Damaged();
    }
    static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> lengthLengths{};
    for (unsigned i = 0; i < lengthCodeCount; ++i) {
        lengthLengths[order[i]] = static_cast<std::uint8_t>(in.bits(3));
    }
    PrefixCode lengthCode;
    if (!buildCode(lengthLengths.data(), 19, lengthCode)) {
        throw Damaged();
    }
    std::array<std::uint8_t, 286 + 30> lengths{};
    const unsigned total = literalCount + distanceCount;
    unsigned filled = 0;
    while (filled < total) {
        in.refill();
        const unsigned symbol = decodeSymbol(in, lengthCode);
        if (symbol < 16) {
            lengths[filled++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (filled == 0) {
                throw Damaged();
            }
            value = lengths[filled - 1];
            repeat = 3 + in.bits(2);
        } else if (symbol == 17) {
            repeat = 3 + in.bits(3);
        } else {
            repeat = 11 + in.bits(7);
        }
        if (filled + repeat > total) {
            throw Damaged();
        }
        std::fill(lengths.begin() + filled, lengths.begin() + filled + repeat, value);
        filled += repeat;
    }
    if (lengths[256] == 0 || !buildCode(lengths.data(), literalCount, literals) ||
        !buildCode(lengths.data() + literalCount, distanceCount, distances)) {
        throw Damaged();
    }
}

class ChunkDecoder {
public:
    ChunkDecoder(BitReader& in, const InflateRequest& request, MarkedText& text)
        : in_(in), reach_(request.windowBefore ? deflateWindowBytes : 0), text_(text),
          start_(text.size), mostSymbols_(request.mostSymbols) {}

    void storedBlock() {
        in_.toByteBoundary();
        const std::uint32_t length = in_.bits(16);
        const std::uint32_t complement = in_.bits(16);
        if ((length ^ complement) != 0xFFFF) {
            throw Damaged();
        }
        makeRoom(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            literal(in_.bits(8));
        }
        if (in_.overrun()) {
            throw OutOfInput();
        }
    }

    void codedBlock(const PrefixCode& literals, const PrefixCode& distances) {
        for (;;) {
            // Room for the longest copy and what its copying in words may write past it, so
            // that no symbol of the loop needs to look.
            if (text_.capacity - text_.size < longestCopy + copyOverreach) {
                makeRoom(longestCopy + copyOverreach);
            }
            in_.refill();
            if (in_.overrun()) {
                throw OutOfInput();
            }
            unsigned symbol = decodeSymbol(in_, literals);
            if (symbol < 256) {
                literal(symbol);
                // The bits held after a refill hold two codes, and most text is literals.
                symbol = decodeSymbol(in_, literals);
                if (symbol < 256) {
                    literal(symbol);
                    continue;
                }
                in_.refill();
            }
            if (symbol == 256) {
                return;
            }
            const unsigned lengthCode = symbol - 257;
            if (lengthCode >= 29) {
                throw Damaged();
            }
            const unsigned length = lengthBase[lengthCode] + in_.bits(lengthExtra[lengthCode]);
            const unsigned distanceCode = decodeSymbol(in_, distances);
            if (distanceCode >= 30) {
                throw Damaged();
            }
            const std::size_t distance =
                distanceBase[distanceCode] + in_.bits(distanceExtra[distanceCode]);
            copy(distance, length);
        }
    }

private:
    static constexpr std::size_t longestCopy = 258;
    static constexpr std::size_t copyOverreach = 8;

    void makeRoom(std::size_t symbols) {
        if (text_.size - start_ + symbols > mostSymbols_) {
            throw TooMuchText();
        }
        text_.reserve(text_.size + symbols);
    }

    void literal(unsigned byte) {
        if (!textBytes.allowed[byte]) {
            throw Damaged();
        }
        text_.symbols[text_.size++] = static_cast<std::uint16_t>(byte);
    }

    void copy(std::size_t distance, unsigned length) {
        const std::size_t decoded = text_.size - start_;
        if (distance > decoded + reach_) {
            throw Damaged();
        }
        std::uint16_t* to = text_.symbols.get() + text_.size;
        text_.size += length;
        if (distance > decoded) {
            // The bytes before the chunk: markers of where in the window they stand.
            const std::size_t before = std::min<std::size_t>(distance - decoded, length);
            const std::size_t first = deflateWindowBytes - (distance - decoded);
            for (std::size_t i = 0; i < before; ++i) {
                to[i] = static_cast<std::uint16_t>(windowMarker + first + i);
            }
            to += before;
            length -= static_cast<unsigned>(before);
        }
        const std::uint16_t* from = to - distance;
        if (distance >= copyOverreach) {
            // Whole words of eight symbols, none of which overlaps the word it is copied to;
            // the last may write past the copy, into room that was reserved.
            for (unsigned i = 0; i < length; i += copyOverreach) {
                std::memcpy(to + i, from + i, copyOverreach * sizeof(std::uint16_t));
            }
            return;
        }
        for (unsigned i = 0; i < length; ++i) {
            to[i] = from[i];
        }
    }

    BitReader& in_;
    const std::size_t reach_;
    MarkedText& text_;
    const std::size_t start_;
    const std::size_t mostSymbols_;
};

// The 64 bits from `bit` on, zeros past the end of the data.
std::uint64_t bitsAt(const std::uint8_t* data, std::size_t size, std::uint64_t bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    std::uint64_t word = 0;
    if (byte + 8 <= size) {
        std::memcpy(&word, data + byte, sizeof word);
    } else {
        for (std::size_t i = byte; i < size; ++i) {
            word |= std::uint64_t(data[i]) << (8 * (i - byte));
        }
    }
    return word >> (bit % 8);
}

} // namespace

bool mayBeginDynamicBlock(const std::uint8_t* data, std::size_t size, std::uint64_t bit,
                          bool finalToo) {
    const std::uint64_t head = bitsAt(data, size, bit);
    if ((head & (finalToo ? 6 : 7)) != 4 || ((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) {
        return false;
    }
    const unsigned lengthCodeCount = static_cast<unsigned>((head >> 13) & 15) + 4;
    const std::uint64_t lengths = bitsAt(data, size, bit + 17);
    std::array<unsigned, 8> counts{};
    for (unsigned i = 0; i < lengthCodeCount; ++i) {
        ++counts[(lengths >> (3 * i)) & 7];
    }
    // Complete: the codes of each length fill exactly what the shorter ones leave.
    int left = 1;
    for (unsigned length = 1; length < 8; ++length) {
        left = 2 * left - static_cast<int>(counts[length]);
        if (left < 0) {
            return false;
        }
    }
    return left == 0;
}

InflateResult inflateMarked(const std::uint8_t* data, std::size_t size,
                            const InflateRequest& request, MarkedText& text) {
    InflateResult result;
    result.bit = request.startBit;
    try {
        BitReader in(data, size, request.startBit);
        ChunkDecoder decoder(in, request, text);
        PrefixCode literals;
        PrefixCode distances;
        for (;;) {
            in.refill();
            const bool final = in.bits(1) != 0;
            const unsigned type = in.bits(2);
            if (request.guessedStart && result.wholeBlocks == 0 &&
                ((final && !request.finalGuessed) || type != 2)) {
                throw Damaged();
            }
            if (type == 0) {
                decoder.storedBlock();
            } else if (type == 1) {
                decoder.codedBlock(fixedCodes.literals, fixedCodes.distances);
            } else if (type == 2) {
                readDynamicCodes(in, literals, distances);
                decoder.codedBlock(literals, distances);
            } else {
                throw Damaged();
            }
            if (in.overrun()) {
                throw OutOfInput();
            }
            ++result.wholeBlocks;
            result.bit = in.position();
            if (final) {
                result.end = InflateEnd::memberEnded;
                return result;
            }
            if (result.bit >= request.stopBit) {
                in.refill();
                const auto header = static_cast<unsigned>(in.peek() & 7);
                if ((header & (request.stopAtFinal ? 6 : 7)) == 4) {
                    result.end = InflateEnd::stopReached;
                    return result;
                }
            }
        }
    } catch (const Damaged&) {
        result.end = InflateEnd::damaged;
    } catch (const OutOfInput&) {
        result.end = InflateEnd::needsMoreInput;
    } catch (const TooMuchText&) {
        result.end = InflateEnd::tooMuchText;
    }
    return result;
}
