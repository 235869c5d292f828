#include "input/MarkedInflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "input/DeflateCodeTables.hpp"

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
    // Whether the bits from here on that a symbol may take reach past the end of the data.
    bool nearEnd() const { return position() + 64 > std::uint64_t(size_) * 8; }
    // Reads on from `bit`, past bytes taken whole.
    void skipTo(std::uint64_t bit) { *this = BitReader(data_, size_, bit); }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_;
    std::uint64_t held_ = 0;
    unsigned count_ = 0;
};

constexpr std::uint32_t lowBits(unsigned count) {
    return (std::uint32_t(1) << count) - 1;
}

struct FixedCodes {
    LiteralTable literals;
    DistanceTable distances;
    FixedCodes() {
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        buildLiteralTable(lengths.data(), 288, literals);
        // Of the fixed distance code's 32 codes only 30 are used; the other two are damage.
        std::array<std::uint8_t, 32> all{};
        all.fill(5);
        buildDistanceTable(all.data(), 32, distances);
    }
};
const FixedCodes& fixedCodes() {
    static const FixedCodes codes;
    return codes;
}

void readDynamicCodes(BitReader& in, LiteralTable& literals, DistanceTable& distances) {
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
    CodeLengthTable lengthCode;
    if (!buildCodeLengthTable(lengthLengths.data(), lengthCode)) {
        throw Damaged();
    }
    std::array<std::uint8_t, 286 + 30> lengths{};
    const unsigned total = literalCount + distanceCount;
    unsigned filled = 0;
    while (filled < total) {
        in.refill();
        const std::uint32_t entry = lengthCode.root(in.peek());
        in.take(deflate_entry::bitsTaken(entry));
        const unsigned symbol = deflate_entry::value(entry);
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
    if (lengths[256] == 0 || !buildLiteralTable(lengths.data(), literalCount, literals) ||
        !buildDistanceTable(lengths.data() + literalCount, distanceCount, distances)) {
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
        // Its bytes follow whole, from where the reader is.
        const std::size_t from = static_cast<std::size_t>(in_.position() / 8);
        if (from + length > in_.size()) {
            throw OutOfInput();
        }
        makeRoom(length);
        const std::uint8_t* bytes = in_.data() + from;
        std::uint16_t* to = text_.symbols.get() + text_.size;
        for (std::uint32_t i = 0; i < length; ++i) {
            if (!isTextByte(bytes[i])) {
                throw Damaged();
            }
            to[i] = bytes[i];
        }
        text_.size += length;
        in_.skipTo(std::uint64_t(from + length) * 8);
    }

    void codedBlock(const LiteralTable& literals, const DistanceTable& distances) {
        // The reader's state and the text's end in locals, that stay in registers.
        BitReader in = in_;
        std::uint16_t* symbols = text_.symbols.get();
        std::uint16_t* out = symbols + text_.size;
        const std::uint16_t* chunk = symbols + start_;
        const std::size_t reach = reach_;
        std::uint16_t* roomEnd = writableEnd();
        try {
            for (;;) {
                // Room for the longest copy and what its copying in words may write past it,
                // so that no symbol of the loop needs to look.
                if (static_cast<std::size_t>(roomEnd - out) < longestCopy + copyOverreach) {
                    text_.size = static_cast<std::size_t>(out - symbols);
                    makeRoom(longestCopy + copyOverreach);
                    symbols = text_.symbols.get();
                    out = symbols + text_.size;
                    chunk = symbols + start_;
                    roomEnd = writableEnd();
                }
                // At least 56 bits are held: three look-ups of literals take 33 at most, a
                // length and its distance with their extra bits 48.
                in.refill();
                std::uint32_t entry = literals.root(in.peek());
                if (deflate_entry::kind(entry) == 0) {
                    out = writeLiteral(out, entry);
                    in.take(deflate_entry::bitsTaken(entry));
                    entry = literals.root(in.peek());
                    if (deflate_entry::kind(entry) == 0) {
                        out = writeLiteral(out, entry);
                        in.take(deflate_entry::bitsTaken(entry));
                        entry = literals.root(in.peek());
                        if (deflate_entry::kind(entry) == 0) {
                            out = writeLiteral(out, entry);
                            in.take(deflate_entry::bitsTaken(entry));
                            continue;
                        }
                    }
                    // The entry stands for the bits held; a refill only adds bits after them.
                    in.refill();
                }
                if (deflate_entry::kind(entry) != deflate_entry::length) {
                    if (deflate_entry::kind(entry) == deflate_entry::subtable) {
                        entry = literals.entries[deflate_entry::value(entry) +
                                                 ((in.peek() >> literalRootBits) &
                                                  lowBits(deflate_entry::extraBits(entry)))];
                        if (deflate_entry::kind(entry) == 0) {
                            out = writeLiteral(out, entry);
                            in.take(deflate_entry::bitsTaken(entry));
                            continue;
                        }
                    }
                    if (deflate_entry::kind(entry) == deflate_entry::blockEnd) {
                        in.take(deflate_entry::bitsTaken(entry));
                        break;
                    }
                    if (deflate_entry::kind(entry) != deflate_entry::length) {
                        throw Damaged();
                    }
                }
                const unsigned length = deflate_entry::valueWithExtra(entry, in.peek());
                in.take(deflate_entry::bitsTaken(entry));
                std::uint32_t far = distances.root(in.peek());
                if (deflate_entry::kind(far) != 0) {
                    if (deflate_entry::kind(far) != deflate_entry::subtable) {
                        throw Damaged();
                    }
                    far = distances.entries[deflate_entry::value(far) +
                                            ((in.peek() >> distanceRootBits) &
                                             lowBits(deflate_entry::extraBits(far)))];
                    if (deflate_entry::kind(far) != 0) {
                        throw Damaged();
                    }
                }
                const std::size_t distance = deflate_entry::valueWithExtra(far, in.peek());
                in.take(deflate_entry::bitsTaken(far));
                out = copy(chunk, reach, out, distance, length);
            }
        } catch (...) {
            in_ = in;
            throw;
        }
        in_ = in;
        text_.size = static_cast<std::size_t>(out - symbols);
    }

private:
    static constexpr std::size_t longestCopy = 258;
    static constexpr std::size_t copyWords = 16;
    static constexpr std::size_t copyOverreach = copyWords;

    // Where the chunk's symbols may be written up to: its memory, or its most symbols.
    std::uint16_t* writableEnd() const {
        return text_.symbols.get() + start_ + std::min(text_.capacity - start_, mostSymbols_);
    }

    void makeRoom(std::size_t symbols) {
        if (text_.size - start_ + symbols > mostSymbols_) {
            throw TooMuchText();
        }
        text_.reserve(text_.size + symbols + longestCopy + copyOverreach);
    }

    static std::uint16_t* writeLiteral(std::uint16_t* out, std::uint32_t entry) {
        *out = static_cast<std::uint16_t>(deflate_entry::value(entry));
        return out + 1;
    }

    // Copies `length` symbols from `distance` back, in the text of the chunk that begins at
    // `chunk`, or markers of the `reach` bytes of the window before it.
    static std::uint16_t* copy(const std::uint16_t* chunk, std::size_t reach, std::uint16_t* to,
                               std::size_t distance, unsigned length) {
        const auto decoded = static_cast<std::size_t>(to - chunk);
        std::uint16_t* const end = to + length;
        if (distance > decoded) {
            if (distance > decoded + reach) {
                throw Damaged();
            }
            // The bytes before the chunk: markers of where in the window they stand.
            const std::size_t before = std::min<std::size_t>(distance - decoded, length);
            const std::size_t first = deflateWindowBytes - (distance - decoded);
            for (std::size_t i = 0; i < before; ++i) {
                to[i] = static_cast<std::uint16_t>(windowMarker + first + i);
            }
            to += before;
            length -= static_cast<unsigned>(before);
            if (length == 0) {
                return end; // the words below would read before the chunk
            }
        }
        const std::uint16_t* from = to - distance;
        if (distance >= copyWords) {
            // Most copies are shorter than a word of sixteen symbols, which is moved whole, no
            // copy's length deciding a branch; the rest in words too. The last word may write
            // past the copy, into room that was reserved.
            std::memcpy(to, from, copyWords * sizeof(std::uint16_t));
            for (unsigned i = copyWords; i < length; i += copyWords) {
                std::memcpy(to + i, from + i, copyWords * sizeof(std::uint16_t));
            }
            return end;
        }
        if (distance == 1) {
            // A run, as of one quality value.
            std::fill(to, end, *from);
            return end;
        }
        // Steps of no more symbols than the distance back read only what was written before.
        if (distance >= 4) {
            const std::size_t step = distance >= 8 ? 8 : 4;
            for (unsigned i = 0; i < length; i += step) {
                std::memcpy(to + i, from + i, step * sizeof(std::uint16_t));
            }
            return end;
        }
        for (unsigned i = 0; i < length; ++i) {
            to[i] = from[i];
        }
        return end;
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

std::uint64_t nextPossibleDynamicBlock(const std::uint8_t* data, std::size_t size,
                                       std::uint64_t from, std::uint64_t to, bool finalToo) {
    // A block's first three bits say whether it is the last (0 unless `finalToo`) and that its
    // codes are dynamic (0, then 1): the bits of 32 places at once rule out most of them.
    constexpr unsigned places = 32;
    for (std::uint64_t bit = from; bit < to; bit += places) {
        const std::uint64_t word = bitsAt(data, size, bit);
        std::uint64_t heads = (word >> 2) & ~(word >> 1) & (finalToo ? ~std::uint64_t(0) : ~word);
        heads &= (std::uint64_t(1) << places) - 1;
        while (heads != 0) {
            const std::uint64_t place = bit + static_cast<unsigned>(__builtin_ctzll(heads));
            if (place >= to) {
                return to;
            }
            if (mayBeginDynamicBlock(data, size, place, finalToo)) {
                return place;
            }
            heads &= heads - 1;
        }
    }
    return to;
}

InflateResult inflateMarked(const std::uint8_t* data, std::size_t size,
                            const InflateRequest& request, MarkedText& text) {
    InflateResult result;
    result.bit = request.startBit;
    if (request.startBit > std::uint64_t(size) * 8) {
        result.end = InflateEnd::needsMoreInput;
        return result;
    }
    BitReader in(data, size, request.startBit);
    try {
        ChunkDecoder decoder(in, request, text);
        LiteralTable literals;
        DistanceTable distances;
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
                decoder.codedBlock(fixedCodes().literals, fixedCodes().distances);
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
        // The symbols are looked up in the bits held, zeros past the data's end: there, what
        // looks like damage may be data that goes on.
        result.end = in.nearEnd() ? InflateEnd::needsMoreInput : InflateEnd::damaged;
    } catch (const OutOfInput&) {
        result.end = InflateEnd::needsMoreInput;
    } catch (const TooMuchText&) {
        result.end = InflateEnd::tooMuchText;
    }
    return result;
}
