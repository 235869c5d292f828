// Deflate data decoded from any block start gives zlib's text: from the member's start byte for
// byte, and from a block in its middle as bytes and markers that the window before it turns into
// that text. Whatever is no text, or ends early, or outgrows what was asked, says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

#include "input/MarkedInflate.hpp"

namespace {

struct Deflated {
    std::string bytes;
    std::size_t secondStart = 0; // the byte where the second piece's first block begins
};

// Raw deflate data of `first` and `second`, at `level` with `strategy`, flushed between them so
// that the second begins a block at a byte of its own while its back-references still reach
// into the first.
Deflated deflated(const std::string& first, const std::string& second, int level,
                  int strategy = Z_DEFAULT_STRATEGY) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    Deflated out;
    out.bytes.resize(deflateBound(&stream, first.size() + second.size()) + 1024);
    stream.next_out = reinterpret_cast<Bytef*>(&out.bytes[0]);
    stream.avail_out = static_cast<uInt>(out.bytes.size());
    const auto feed = [&stream](const std::string& text, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        const int status = deflate(&stream, flush);
        if (status != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) {
            throw std::runtime_error("deflate");
        }
    };
    feed(first, Z_SYNC_FLUSH);
    out.secondStart = stream.total_out;
    feed(second, Z_FINISH);
    out.bytes.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string fastq(std::size_t records, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t i = 0; i < records; ++i) {
        std::string bases(100 + random() % 51, 'A');
        for (char& base : bases) {
            base = "ACGT"[random() % 4];
        }
        std::string qualities(bases.size(), 'F');
        for (std::size_t j = 0; j < qualities.size(); j += 1 + random() % 30) {
            qualities[j] = "#,:F"[random() % 4];
        }
        text += "@read" + std::to_string(i) + " 1:N:0\n" + bases + "\n+\n" + qualities + "\n";
    }
    return text;
}

// Runs and short repeats: copies from every distance below sixteen, as long as deflate's longest.
std::string repeats(unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (int line = 0; line < 400; ++line) {
        const std::size_t period = 1 + line % 17;
        std::string unit(period, 'A');
        for (char& c : unit) {
            c = static_cast<char>('!' + random() % 90);
        }
        const std::size_t length = 3 + random() % 300;
        for (std::size_t i = 0; i < length; ++i) {
            text += unit[i % period];
        }
        text += '\n';
    }
    return text;
}

// Printable bytes of very uneven frequency, some of them copied from far back at distances of
// uneven frequency too: codes of up to fifteen bits, longer than the first look-up takes.
std::string unevenCodes(unsigned seed) {
    std::mt19937 random(seed);
    std::geometric_distribution<int> rank(0.45);
    std::string text;
    while (text.size() < 200000) {
        if (text.size() > 40000 && random() % 3 == 0) {
            const std::size_t distance = 20 + (std::size_t(1) << (rank(random) % 15));
            const std::size_t from = text.size() - std::min(distance, std::size_t(32000));
            text += text.substr(from, 4 + random() % 6);
            continue;
        }
        text += static_cast<char>(' ' + rank(random) % 95);
    }
    return text;
}

// The text of `symbols`, its markers naming bytes of `window`.
std::string resolved(const MarkedText& symbols, const std::string& window) {
    std::string text;
    for (std::size_t i = 0; i < symbols.size; ++i) {
        const std::uint16_t symbol = symbols.symbols[i];
        text += symbol < windowMarker
                    ? static_cast<char>(symbol)
                    : window[window.size() - deflateWindowBytes + (symbol - windowMarker)];
    }
    return text;
}

std::size_t markers(const MarkedText& symbols) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < symbols.size; ++i) {
        count += symbols.symbols[i] >= windowMarker ? 1 : 0;
    }
    return count;
}

InflateRequest fromTheStart() {
    InflateRequest request;
    request.stopBit = UINT64_MAX;
    return request;
}

InflateResult inflate(const std::string& bytes, const InflateRequest& request, MarkedText& text) {
    return inflateMarked(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), request,
                         text);
}

struct Case {
    const char* name;
    std::string first;
    std::string second;
    int level;
    int strategy;
};

std::vector<Case> cases() {
    return {
        {"FASTQ at level 6", fastq(600, 1), fastq(900, 2), 6, Z_DEFAULT_STRATEGY},
        {"FASTQ at level 1", fastq(600, 3), fastq(900, 4), 1, Z_DEFAULT_STRATEGY},
        {"FASTQ at level 9", fastq(600, 5), fastq(900, 6), 9, Z_DEFAULT_STRATEGY},
        {"runs and short repeats", repeats(1) + fastq(300, 7), fastq(100, 7) + repeats(2), 6,
         Z_DEFAULT_STRATEGY},
        {"codes longer than a look-up", unevenCodes(1), unevenCodes(2), 9, Z_DEFAULT_STRATEGY},
    };
}

TEST(MarkedInflate, fromTheMemberStartGivesItsTextAndStopsBeforeTheNextDynamicBlock) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Deflated data = deflated(c.first, c.second, c.level, c.strategy);
        MarkedText text;
        const InflateResult whole = inflate(data.bytes, fromTheStart(), text);
        EXPECT_EQ(whole.end, InflateEnd::memberEnded);
        EXPECT_EQ(markers(text), 0u);
        EXPECT_TRUE(resolved(text, std::string(deflateWindowBytes, '\0')) == c.first + c.second);
        // Stopped at the second piece's block, the member's last or not: the empty stored
        // block of the flush before it is decoded, as it is no block a guess begins with.
        InflateRequest request;
        request.stopBit = data.secondStart * 8;
        request.stopAtFinal = true;
        text.size = 0;
        const InflateResult first = inflate(data.bytes, request, text);
        EXPECT_EQ(first.end, InflateEnd::stopReached);
        EXPECT_EQ(first.bit, data.secondStart * 8);
        EXPECT_TRUE(resolved(text, std::string(deflateWindowBytes, '\0')) == c.first);
    }
}

TEST(MarkedInflate, fromABlockInTheMiddleGivesMarkersThatTheWindowBeforeResolves) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Deflated data = deflated(c.first, c.second, c.level, c.strategy);
        InflateRequest request;
        request.startBit = data.secondStart * 8;
        request.stopBit = UINT64_MAX;
        request.windowBefore = true;
        request.guessedStart = true;
        request.finalGuessed = true;
        MarkedText text;
        const InflateResult result = inflate(data.bytes, request, text);
        EXPECT_EQ(result.end, InflateEnd::memberEnded);
        EXPECT_GT(markers(text), 0u);
        EXPECT_TRUE(resolved(text, c.first) == c.second);
        // Appended after what the text held already, which its markers never name.
        MarkedText after;
        after.reserve(3);
        after.size = 3;
        after.symbols[0] = after.symbols[1] = after.symbols[2] = 'x';
        inflate(data.bytes, request, after);
        EXPECT_TRUE(resolved(after, c.first) == "xxx" + c.second);
    }
}

TEST(MarkedInflate, storedAndFixedCodeBlocksAreDecodedButNeverGuessed) {
    const std::string first = fastq(300, 8);
    const std::string second = fastq(300, 9);
    for (const auto& [level, strategy] :
         {std::pair<int, int>{0, Z_DEFAULT_STRATEGY}, std::pair<int, int>{6, Z_FIXED}}) {
        SCOPED_TRACE(level == 0 ? "stored" : "fixed codes");
        const Deflated data = deflated(first, second, level, strategy);
        MarkedText text;
        EXPECT_EQ(inflate(data.bytes, fromTheStart(), text).end, InflateEnd::memberEnded);
        EXPECT_TRUE(resolved(text, std::string(deflateWindowBytes, '\0')) == first + second);
        InflateRequest guess;
        guess.startBit = data.secondStart * 8;
        guess.stopBit = UINT64_MAX;
        guess.windowBefore = guess.guessedStart = guess.finalGuessed = true;
        EXPECT_EQ(inflate(data.bytes, guess, text).end, InflateEnd::damaged);
    }
}

TEST(MarkedInflate, whatIsNoTextEndsShortOrOutgrowsTheRequestIsSaid) {
    const std::string text = fastq(800, 10);
    std::string binary = text;
    binary[binary.size() / 2] = '\x01';
    const std::string whole = deflated(text, "", 6).bytes;
    const std::string notText = deflated(binary, "", 6).bytes;
    struct Ending {
        const char* name;
        std::string bytes;
        std::size_t mostSymbols;
        InflateEnd end;
    };
    const std::vector<Ending> endings = {
        {"a byte that is no text", notText, SIZE_MAX, InflateEnd::damaged},
        {"cut in the middle", whole.substr(0, whole.size() / 2), SIZE_MAX,
         InflateEnd::needsMoreInput},
        {"cut a byte short", whole.substr(0, whole.size() - 1), SIZE_MAX,
         InflateEnd::needsMoreInput},
        {"more text than asked for", whole, text.size() / 2, InflateEnd::tooMuchText},
        {"as much text as asked for", whole, text.size() + 300, InflateEnd::memberEnded},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        InflateRequest request = fromTheStart();
        request.mostSymbols = ending.mostSymbols;
        MarkedText symbols;
        EXPECT_EQ(inflate(ending.bytes, request, symbols).end, ending.end);
    }
}

// The places a guess is tried at are every bit that may begin a dynamic block, in order, from
// any bit to any other, whichever the last bits of the data are.
TEST(MarkedInflate, theBlockStartsLookedForAreEveryPlaceThatMayBeOne) {
    std::mt19937 random(11);
    std::string bytes(3000, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    bytes += deflated(fastq(200, 12), fastq(200, 13), 6).bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint64_t bits = bytes.size() * 8;
    for (const bool finalToo : {false, true}) {
        for (const auto& [from, to] : {std::pair<std::uint64_t, std::uint64_t>{0, bits},
                                       {5, 77},
                                       {1001, 1033},
                                       {bits - 70, bits},
                                       {9, 9}}) {
            std::vector<std::uint64_t> expected;
            for (std::uint64_t bit = from; bit < to; ++bit) {
                if (mayBeginDynamicBlock(data, bytes.size(), bit, finalToo)) {
                    expected.push_back(bit);
                }
            }
            std::vector<std::uint64_t> found;
            for (std::uint64_t bit =
                     nextPossibleDynamicBlock(data, bytes.size(), from, to, finalToo);
                 bit < to;
                 bit = nextPossibleDynamicBlock(data, bytes.size(), bit + 1, to, finalToo)) {
                found.push_back(bit);
            }
            EXPECT_EQ(found, expected) << from << " to " << to << (finalToo ? ", last too" : "");
            EXPECT_FALSE(expected.empty() && to - from > 1000);
        }
    }
}

} // namespace
