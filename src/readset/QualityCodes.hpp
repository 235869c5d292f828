// Qualities held in fewer bits where a set of records' qualities take few values, as binned
// qualities do (four values from most instruments of today, eight from older binning): each
// quality as its rank among the values of a table, in two bits where there are up to four values
// and in four where there are up to sixteen, packed as bases are, the first in the highest bits.
// Qualities of more values that lie within 64 of each other, as unbinned Illumina qualities do
// (about 40), take six bits: each its distance from the lowest of the 64, four codes in three
// bytes. Ranks and distances order as their values do, so coded qualities of one length order as
// their bytes do, as the qualities would, and are compared where they are held.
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

    // The bits of a code: 2, 4 or 6, or 0 where there are none.
    unsigned bits() const { return bits_; }
    std::size_t bytesFor(std::size_t n) const { return (n * bits_ + 7) / 8; }

    // Writes the codes of the n qualities to [to, to + bytesFor(n)), the bits after the last
    // code 0, and returns true; or returns false where any of them has no code, having written
    // some of them. Checking and coding in one pass costs a copy of the codes where they are
    // wanted elsewhere, less than looking through the qualities twice.
    bool encode(const char* qualities, std::size_t n, unsigned char* to) const {
        if (bits_ == 0) {
            return false;
        }
        if (bits_ == 6) {
            return encodeDistances(qualities, n, to);
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(qualities);
        std::size_t i = 0;
#if defined(__SSE2__)
        __m128i known = _mm_set1_epi8(-1);
        for (; i + 16 <= n; i += 16) {
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            __m128i ranks = _mm_setzero_si128();
            __m128i found = _mm_setzero_si128();
            for (unsigned k = 0; k < count_; ++k) {
                const __m128i is = _mm_cmpeq_epi8(
                    q, _mm_load_si128(reinterpret_cast<const __m128i*>(valueRows_[k].data())));
                found = _mm_or_si128(found, is);
                ranks = _mm_or_si128(
                    ranks, _mm_and_si128(is, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                 rankRows_[k].data()))));
            }
            known = _mm_and_si128(known, found);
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
        if (_mm_movemask_epi8(known) != 0xFFFF) {
            return false;
        }
#endif
        const unsigned perByte = 8 / bits_;
        unsigned missing = 0;
        for (; i < n; i += perByte) {
            unsigned byte = 0;
            for (unsigned k = 0; k < perByte && i + k < n; ++k) {
                const unsigned rank = rankOf_[bytes[i + k]];
                missing |= rank == none ? 1 : 0;
                byte |= (rank & ((1u << bits_) - 1)) << (8 - bits_ * (k + 1));
            }
            to[i / perByte] = static_cast<unsigned char>(byte);
        }
        return missing == 0;
    }

    // Writes the n qualities coded at `from` to [to, to + n).
    void decode(const unsigned char* from, std::size_t n, char* to) const {
        if (bits_ == 6) {
            decodeDistances(from, n, to);
            return;
        }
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
        return bits_ == other.bits_ && values_ == other.values_ && lowest_ == other.lowest_;
    }
    bool operator!=(const QualityCodes& other) const {
        return !(*this == other);
    }

private:
    static constexpr unsigned char none = 0xFF;

    // Six-bit codes, out of line: the rank codes' inline paths stay small enough for the loops
    // that gather held records to take them in.
    bool encodeDistances(const char* qualities, std::size_t n, unsigned char* to) const;
    void decodeDistances(const unsigned char* from, std::size_t n, char* to) const;

    char valueByte(unsigned k) const {
        return static_cast<char>(values_[k]);
    }

    unsigned bits_ = 0;
    unsigned count_ = 0;
    unsigned char lowest_ = 0;               // of six-bit codes
    std::array<unsigned char, 16> values_{}; // ascending, the first count_
    std::array<unsigned char, 256> rankOf_{};
    // Each value 16 times, for comparing 16 qualities with it at once.
    alignas(16) std::array<std::array<unsigned char, 16>, 16> valueRows_{};
    alignas(16) std::array<std::array<unsigned char, 16>, 16> rankRows_{}; // and each rank
    // The qualities of each byte of codes.
    std::array<std::array<char, 4>, 256> qualitiesOf_{};
};

#endif
