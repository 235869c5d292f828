// The canonical form of a read: the smaller, in byte order, of the read and its reverse
// complement. The complement here is the utility module's base pairing, which loses nothing
// (IUPAC letters swap with their partners, every other byte stands for itself), so distinct
// reads never share a canonical form; the module's reverseComplement would turn them into N.
//
// With qualities, a read is a record of its bases and as many quality bytes. Its canonical
// record takes the orientation of its canonical read, the qualities reversed with the bases;
// a read that is its own reverse complement keeps the smaller of its qualities and their
// reverse, since either strand could have been sequenced. Held and streamed, a record is its
// bases followed by its qualities and its annotation (RecordFields.hpp), and records are ordered
// by bases, then by qualities, then by annotation.
#ifndef CANONICAL_READ_HPP
#define CANONICAL_READ_HPP

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "drisk/SequenceCodes.hpp"
#include "input/RecordFields.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace canonical {

#if defined(__SSE2__)
// The 16 bytes in reverse order: the four words, the two halves of each word, the two bytes of
// each half.
inline __m128i reversedBytes16(__m128i bytes) {
    bytes = _mm_shuffle_epi32(bytes, _MM_SHUFFLE(0, 1, 2, 3));
    bytes = _mm_shufflelo_epi16(bytes, _MM_SHUFFLE(2, 3, 0, 1));
    bytes = _mm_shufflehi_epi16(bytes, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8));
}

// The reverse complement of 16 bytes that are all A, C, G or T, written to `to`; false, writing
// nothing, where any other byte is among them. A and T differ in the bits 0x15, C and G in 0x04.
inline bool writeReverseComplementOfBases16(const unsigned char* from, char* to) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i isAT = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('A')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('T')));
    const __m128i isCG = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('C')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('G')));
    if (_mm_movemask_epi8(_mm_or_si128(isAT, isCG)) != 0xFFFF) {
        return false;
    }
    const __m128i flips = _mm_or_si128(_mm_and_si128(isAT, _mm_set1_epi8(0x15)),
                                       _mm_and_si128(isCG, _mm_set1_epi8(0x04)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), reversedBytes16(_mm_xor_si128(bytes, flips)));
    return true;
}
#endif

// Where the read stands against its reverse complement in byte order: negative when the read
// is smaller, positive when its reverse complement is, zero when they are equal.
inline int compareWithReverseComplement(const char* read, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(read);
    // The complement is an involution, so once the first half matches its mirror, all does.
    for (std::size_t i = 0, j = n; i < j;) {
        --j;
        const unsigned char forward = bytes[i];
        const unsigned char backward = drisk::utils::basePartner[bytes[j]];
        if (forward != backward) {
            return backward < forward ? 1 : -1;
        }
        ++i;
    }
    return 0;
}

// True when the reverse complement of [read, read + n) is smaller than the read itself.
inline bool reverseComplementIsSmaller(const char* read, std::size_t n) {
    return compareWithReverseComplement(read, n) > 0;
}

// Writes `count` bytes of the canonical form of the read from byte `from` on to `to`; the form is
// the read's reverse complement where `reversed`.
inline void writeCanonicalBytes(std::string_view read, bool reversed, std::size_t from,
                                std::size_t count, char* to) {
    if (!reversed) {
        std::memcpy(to, read.data() + from, count);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(read.data());
    const std::size_t last = read.size() - 1 - from;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Every parser writes the canonical form of half of its reads this way: sixteen bases at a
    // time where they are all A, C, G or T.
    while (i + 16 <= count && writeReverseComplementOfBases16(bytes + last - i - 15, to + i)) {
        i += 16;
    }
#endif
    for (; i < count; ++i) {
        to[i] = static_cast<char>(drisk::utils::basePartner[bytes[last - i]]);
    }
}

// Writes the canonical form of the read to [to, to + read.size()).
inline void writeCanonicalRead(std::string_view read, char* to) {
    writeCanonicalBytes(read, reverseComplementIsSmaller(read.data(), read.size()), 0, read.size(),
                        to);
}

// Whether the qualities of a canonical record are the read's reversed, where `order` is the
// read's compareWithReverseComplement: with its bases, or, for a read that is its own reverse
// complement, where their reverse is smaller.
inline bool qualitiesReversed(std::string_view quality, int order) {
    if (order != 0) {
        return order > 0;
    }
    for (std::size_t i = 0, j = quality.size(); i < j;) {
        --j;
        if (quality[i] != quality[j]) {
            return static_cast<unsigned char>(quality[j]) < static_cast<unsigned char>(quality[i]);
        }
        ++i;
    }
    return false;
}

inline void writeQualities(std::string_view quality, bool reversed, char* to) {
    if (!reversed) {
        std::memcpy(to, quality.data(), quality.size());
        return;
    }
    const std::size_t n = quality.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Half of the records of every file are reversed so, sixteen qualities at a time.
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(quality.data() + n - i - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), reversedBytes16(bytes));
    }
#endif
    for (; i < n; ++i) {
        to[i] = quality[n - 1 - i];
    }
}

// Writes the canonical record of the read and its qualities, of the read's length, as its bases
// to [bases, bases + n) and its qualities to [qualities, qualities + n).
inline void writeCanonicalRecord(std::string_view read, std::string_view quality, char* bases,
                                 char* qualities) {
    const int order = compareWithReverseComplement(read.data(), read.size());
    writeCanonicalBytes(read, order > 0, 0, read.size(), bases);
    writeQualities(quality, qualitiesReversed(quality, order), qualities);
}

// The bases and the qualities of a held or streamed record.
inline std::string_view recordBases(std::string_view record) {
    return record.substr(0, record.size() / 2);
}
inline std::string_view recordQualities(std::string_view record) {
    return record.substr(record.size() / 2);
}

// The order of held and streamed records: byte order, or with qualities, by bases, then by
// qualities, and with an annotation, then by the annotation's bytes. Records of one length
// without an annotation are in that order exactly when their bytes are; records whose bases
// differ in length are ordered by the bases they share, or else the shorter bases come first,
// as the leads of held reads order them. Held reads whose first bases are known to be the same
// are compared without them: `common` bytes, no more than the bases of either, left out of both.
inline int compareAnnotatedRecords(std::string_view a, std::string_view b, RecordFields fields,
                                   std::size_t common) {
    const std::size_t annotationA = annotationBytesOf(a);
    const std::size_t annotationB = annotationBytesOf(b);
    const std::size_t readA = a.size() - annotationA - RecordFields::annotationLengthBytes;
    const std::size_t readB = b.size() - annotationB - RecordFields::annotationLengthBytes;
    if (readA == readB) {
        const int order = readA == 0 ? 0 : std::memcmp(a.data(), b.data(), readA);
        return order != 0 ? order
                          : a.substr(readA, annotationA).compare(b.substr(readB, annotationB));
    }
    const std::size_t basesA = fields.qualities ? (readA + common) / 2 - common : readA;
    const std::size_t basesB = fields.qualities ? (readB + common) / 2 - common : readB;
    const std::size_t shared = std::min(basesA, basesB);
    const int order = shared == 0 ? 0 : std::memcmp(a.data(), b.data(), shared);
    return order != 0 ? order : basesA < basesB ? -1 : 1;
}
inline int compareRecords(std::string_view a, std::string_view b, RecordFields fields,
                          std::size_t common = 0) {
    if (fields.annotated()) {
        return compareAnnotatedRecords(a, b, fields, common);
    }
    if (!fields.qualities || a.size() == b.size()) {
        return a.compare(b);
    }
    const std::size_t shared = (std::min(a.size(), b.size()) + common) / 2 - common;
    const int order = shared == 0 ? 0 : std::memcmp(a.data(), b.data(), shared);
    return order != 0 ? order : a.size() < b.size() ? -1 : 1;
}
inline bool recordLess(std::string_view a, std::string_view b, RecordFields fields) {
    return compareRecords(a, b, fields) < 0;
}

inline std::string canonicalRead(std::string_view read) {
    std::string form(read.size(), '\0');
    writeCanonicalRead(read, form.data());
    return form;
}

} // namespace canonical

#endif
