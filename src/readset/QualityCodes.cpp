#include "readset/QualityCodes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Sixteen six-bit codes at once, with SSSE3's byte shuffles and multiplications, where the
// processor has them; without, the codes go four at a time.
const bool sixteenAtOnce = [] {
    __builtin_cpu_init(); // this may run before the constructor that fills in what is asked
    return __builtin_cpu_supports("ssse3") != 0;
}();

// Writes the codes of the n / 16 * 16 first qualities, each its distance from `lowest`; returns
// whether each of them is within 64 of it.
__attribute__((target("ssse3"))) bool encodeSixteens(const unsigned char* qualities, std::size_t n,
                                                     unsigned char lowest, unsigned char* to) {
    const __m128i lowestRow = _mm_set1_epi8(static_cast<char>(lowest));
    __m128i all = _mm_setzero_si128();
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
        const __m128i codes = _mm_sub_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(qualities + i)), lowestRow);
        all = _mm_or_si128(all, codes);
        // Each two codes into 12 bits, the first above; each two of those into 24; the three
        // bytes of each, highest first, side by side.
        const __m128i pairs = _mm_maddubs_epi16(codes, _mm_set1_epi16(0x0140));
        const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes = _mm_shuffle_epi8(
            fours, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        unsigned char* at = to + i / 4 * 3;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        std::memcpy(at + 8, &last, sizeof last);
    }
    // Each byte's bit 7, and its bit 6 moved up to bit 7.
    return (_mm_movemask_epi8(all) | _mm_movemask_epi8(_mm_slli_epi16(all, 1))) == 0;
}

// Writes the n / 16 * 16 first qualities of the codes at `from`.
__attribute__((target("ssse3"))) void decodeSixteens(const unsigned char* from, std::size_t n,
                                                     unsigned char lowest, char* to) {
    const __m128i lowestRow = _mm_set1_epi8(static_cast<char>(lowest));
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
        const unsigned char* at = from + i / 4 * 3;
        int last;
        std::memcpy(&last, at + 8, sizeof last);
        const __m128i bytes = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), _mm_cvtsi32_si128(last));
        // Each three bytes of four codes as the 16-bit words of their first two bytes and of
        // their last two, highest first; each code then moved into a byte of its own.
        const __m128i words = _mm_shuffle_epi8(
            bytes, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
        const __m128i firstAndThird = _mm_mulhi_epu16(
            _mm_and_si128(words, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
        const __m128i secondAndFourth = _mm_mullo_epi16(
            _mm_and_si128(words, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_add_epi8(_mm_or_si128(firstAndThird, secondAndFourth), lowestRow));
    }
}
#endif

// The lowest of the 64 values that six-bit codes stand for, where the values present lie within
// 64 of each other: those of phred + 33 from 0 to 63 where they fit there, so that two sets of
// Illumina qualities have the same codes whatever their lowest, and their records are compared
// as held; else from the lowest present. -1 where they lie farther apart, or there are none.
int lowestOfSixtyFour(const std::array<bool, 256>& present) {
    const auto first = std::find(present.begin(), present.end(), true);
    const auto last = std::find(present.rbegin(), present.rend(), true);
    if (first == present.end()) {
        return -1;
    }
    const auto lowest = static_cast<int>(first - present.begin());
    const auto highest = static_cast<int>(present.rend() - last) - 1;
    constexpr int phredZero = 33;
    if (highest - lowest >= 64) {
        return -1;
    }
    // No window reaches past 255, so that a distance is its quality's alone.
    return lowest >= phredZero && highest < phredZero + 64 ? phredZero : std::min(lowest, 192);
}

} // namespace

QualityCodes::QualityCodes(const std::array<bool, 256>& present) {
    rankOf_.fill(none);
    unsigned count = 0;
    for (std::size_t value = 0; value < present.size(); ++value) {
        if (present[value]) {
            if (count == values_.size()) {
                *this = QualityCodes();
                const int lowest = lowestOfSixtyFour(present);
                if (lowest >= 0) {
                    bits_ = 6;
                    lowest_ = static_cast<unsigned char>(lowest);
                }
                return;
            }
            rankOf_[value] = static_cast<unsigned char>(count);
            values_[count] = static_cast<unsigned char>(value);
            valueRows_[count].fill(static_cast<unsigned char>(value));
            rankRows_[count].fill(static_cast<unsigned char>(count));
            ++count;
        }
    }
    if (count == 0) {
        *this = QualityCodes();
        return;
    }
    count_ = count;
    bits_ = count <= 4 ? 2 : 4;
    const unsigned perByte = 8 / bits_;
    for (std::size_t byte = 0; byte < qualitiesOf_.size(); ++byte) {
        for (unsigned k = 0; k < perByte; ++k) {
            const unsigned rank = (byte >> (8 - bits_ * (k + 1))) & ((1u << bits_) - 1);
            // A code beyond the values is never written; it decodes to the highest.
            qualitiesOf_[byte][k] = static_cast<char>(values_[rank < count ? rank : count - 1]);
        }
    }
}

bool QualityCodes::encodeDistances(const char* qualities, std::size_t n, unsigned char* to) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(qualities);
    std::size_t i = 0;
    // A distance of 64 or more sets one of the top two bits of its byte.
    unsigned beyond = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (sixteenAtOnce) {
        beyond = encodeSixteens(bytes, n, lowest_, to) ? 0 : 0xC0;
        i = n / 16 * 16;
    }
#endif
    // Four codes in three bytes at a time; the bits after the last code are 0.
    const std::size_t codeBytes = bytesFor(n);
    for (; i < n; i += 4) {
        std::uint32_t group = 0;
        for (unsigned k = 0; k < 4 && i + k < n; ++k) {
            const unsigned code = static_cast<unsigned char>(bytes[i + k] - lowest_);
            beyond |= code & 0xC0u;
            group |= (code & 0x3Fu) << (18 - 6 * k);
        }
        const std::size_t at = i / 4 * 3;
        for (std::size_t b = 0; b < 3 && at + b < codeBytes; ++b) {
            to[at + b] = static_cast<unsigned char>(group >> (16 - 8 * b));
        }
    }
    return beyond == 0;
}

void QualityCodes::decodeDistances(const unsigned char* from, std::size_t n, char* to) const {
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (sixteenAtOnce) {
        decodeSixteens(from, n, lowest_, to);
        i = n / 16 * 16;
    }
#endif
    for (; i < n; ++i) {
        const std::size_t bit = 6 * i;
        const unsigned pair =
            (unsigned(from[bit / 8]) << 8) | (bit % 8 > 2 ? unsigned(from[bit / 8 + 1]) : 0u);
        to[i] = static_cast<char>(lowest_ + ((pair >> (10 - bit % 8)) & 0x3Fu));
    }
}
