// Qualities held in fewer bits where a set of records' qualities take few values, as binned
// qualities do (four values from most instruments of today, eight from older binning): each
// quality as its rank among the values of a table, in two bits where there are up to four values
// and in four where there are up to sixteen, packed as bases are, the first in the highest bits.
// Ranks order as their values do, so coded qualities of one length order as their bytes do, as
// the qualities would, and are compared where they are held.
#ifndef QUALITY_CODES_HPP
#define QUALITY_CODES_HPP

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "readset/PackedBases.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class QualityCodes {
public:
    // Codes nothing.
    QualityCodes() = default;
    // The codes of the values that `present` marks, where there are few enough; else none.
    explicit QualityCodes(const std::array<bool, 256>& present);

    // The bits of a code: 2 or 4, or 0 where there are none.
    unsigned bits() const { return bits_; }
    std::size_t bytesFor(std::size_t n) const { return (n * bits_ + 7) / 8; }

    // Whether every one of the n qualities has a code.
    bool codes(const char* qualities, std::size_t n) const {
        if (bits_ == 0) {
            return false;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(qualities);
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            __m128i known = _mm_setzero_si128();
            for (unsigned k = 0; k < count_; ++k) {
                known = _mm_or_si128(known, _mm_cmpeq_epi8(q, _mm_set1_epi8(valueByte(k))));
            }
            if (_mm_movemask_epi8(known) != 0xFFFF) {
                return false;
            }
        }
#endif
        for (; i < n; ++i) {
            if (rankOf_[bytes[i]] == none) {
                return false;
            }
        }
        return true;
    }

    // Writes the codes of the n qualities, all of which have one (codes()), to
    // [to, to + bytesFor(n)); the bits after the last code are 0.
    void encode(const char* qualities, std::size_t n, unsigned char* to) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(qualities);
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            // A quality's rank: how many of the values above the least it reaches.
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            __m128i ranks = _mm_setzero_si128();
            for (unsigned k = 1; k < count_; ++k) {
                const __m128i value = _mm_set1_epi8(valueByte(k));
                ranks = _mm_sub_epi8(ranks, _mm_cmpeq_epi8(_mm_max_epu8(q, value), q));
            }
            if (bits_ == 2) {
                packed::packSixteenCodes(ranks, to + i / 4);
            } else {
                // Each two neighbours into one byte, the first in the high nibble.
                const __m128i pairs =
                    _mm_and_si128(_mm_or_si128(_mm_slli_epi16(ranks, 4), _mm_srli_epi16(ranks, 8)),
                                  _mm_set1_epi16(0xFF));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i / 2),
                                 _mm_packus_epi16(pairs, pairs));
            }
        }
#endif
        const unsigned perByte = 8 / bits_;
        for (; i < n; i += perByte) {
            unsigned byte = 0;
            for (unsigned k = 0; k < perByte; ++k) {
                const unsigned rank = i + k < n ? rankOf_[bytes[i + k]] : 0;
                byte |= rank << (8 - bits_ * (k + 1));
            }
            to[i / perByte] = static_cast<unsigned char>(byte);
        }
    }

    // Writes the n qualities coded at `from` to [to, to + n).
    void decode(const unsigned char* from, std::size_t n, char* to) const {
        const unsigned perByte = 8 / bits_;
        std::size_t i = 0;
        for (; i + perByte <= n; i += perByte) {
            std::memcpy(to + i, qualitiesOf_[from[i / perByte]].data(), perByte);
        }
        if (i < n) {
            std::memcpy(to + i, qualitiesOf_[from[i / perByte]].data(), n - i);
        }
    }

    // The same codes for the same qualities.
    bool operator==(const QualityCodes& other) const {
        return bits_ == other.bits_ && values_ == other.values_;
    }
    bool operator!=(const QualityCodes& other) const {
        return !(*this == other);
    }

private:
    static constexpr unsigned char none = 0xFF;
    char valueByte(unsigned k) const {
        return static_cast<char>(values_[k]);
    }

    unsigned bits_ = 0;
    unsigned count_ = 0;
    std::array<unsigned char, 16> values_{}; // ascending, the first count_
    std::array<unsigned char, 256> rankOf_{};
    // The qualities of each byte of codes.
    std::array<std::array<char, 4>, 256> qualitiesOf_{};
};

#endif
