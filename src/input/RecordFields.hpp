// What each record of a run carries: its bases always, and beside them the fields the command
// line asks for. The readers take a record's fields as this says; the held reads, the sorted
// runs, the order of records, the comparison, the listing, the summary and the digest ask it
// how a record is laid out and shown, instead of each taking flags of their own. A field that
// records come to carry is a member here, filled by the readers and shown by the outputs.
//
// Held and streamed, a record is its bases, then as many qualities where they are carried, then
// where any of name, mate, read group or tags is carried, its annotation (RecordAnnotation.hpp)
// and the annotation's length in four bytes, little-endian, at the very end. The bases come
// first, so that a record's leading bases order it as they order a read.
//
// A plain value passed by value: it is asked on the per-read path, where it must cost no more
// than the flags it stands for, and it owns no memory.
#ifndef RECORD_FIELDS_HPP
#define RECORD_FIELDS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A two-character SAM tag, such as {'B', 'C'}.
using TagName = std::array<char, 2>;

struct RecordFields {
    // The most tags a record can be compared with.
    static constexpr std::size_t mostTags = 32;

    // As many quality bytes as bases, which a held or streamed record holds after its bases
    // (--qualities); without them, a record is its read alone.
    bool qualities = false;
    // The record's name and its mate number (1, 2 or none) (--names).
    bool names = false;
    // The record's read group, its RG tag (--read-groups).
    bool readGroups = false;
    // The bases as sequenced, not in their canonical form (--as-sequenced): a SAM, BAM or CRAM
    // record on the reverse strand is reverse-complemented back, its qualities reversed.
    bool asSequenced = false;
    // The bases upper-cased as they are read (--ignore-case), so that soft-masked (lower-case)
    // bases are the bases they mask; SAM, BAM and CRAM keep no lower case anyway.
    bool ignoreCase = false;
    // The tags compared with each record, in the order of the annotation: ascending, no name
    // twice, none of them RG (the read group is a field of its own).
    std::array<TagName, mostTags> tags = {};
    std::size_t tagCount = 0;

    // Whether a record carries an annotation after its bases and qualities.
    constexpr bool annotated() const { return names || readGroups || tagCount > 0; }

    // The bytes of a held or streamed record whose read has `bases` bases and whose annotation
    // has `annotationBytes` bytes.
    constexpr std::size_t recordBytes(std::size_t bases, std::size_t annotationBytes = 0) const {
        return (qualities ? 2 * bases : bases) +
               (annotated() ? annotationBytes + annotationLengthBytes : 0);
    }

    // The most bases of a held or streamed record of `bytes` bytes.
    constexpr std::size_t basesOf(std::size_t bytes) const { return qualities ? bytes / 2 : bytes; }

    // The bytes after the annotation that hold its length.
    static constexpr std::size_t annotationLengthBytes = 4;

    friend bool operator==(const RecordFields& a, const RecordFields& b) {
        return a.qualities == b.qualities && a.names == b.names && a.readGroups == b.readGroups &&
               a.asSequenced == b.asSequenced && a.ignoreCase == b.ignoreCase &&
               a.tagCount == b.tagCount &&
               std::equal(a.tags.begin(), a.tags.begin() + static_cast<std::ptrdiff_t>(a.tagCount),
                          b.tags.begin());
    }
    friend bool operator!=(const RecordFields& a, const RecordFields& b) { return !(a == b); }
};

// A held or streamed record cut into its parts: views into it.
struct RecordParts {
    std::string_view bases;
    std::string_view qualities;  // empty where not carried
    std::string_view annotation; // empty where not carried
};

// The annotation's length, which the record's last four bytes hold.
inline std::size_t annotationBytesOf(std::string_view record) {
    const auto* end = reinterpret_cast<const unsigned char*>(record.data() + record.size()) - 4;
    return std::size_t(end[0]) | std::size_t(end[1]) << 8 | std::size_t(end[2]) << 16 |
           std::size_t(end[3]) << 24;
}

// Writes the annotation's length as a record's last four bytes, at `to`.
inline void writeAnnotationLength(std::size_t bytes, char* to) {
    for (int i = 0; i < 4; ++i) {
        to[i] = static_cast<char>((bytes >> (8 * i)) & 0xFF);
    }
}

// The parts of a held or streamed record of `fields`.
inline RecordParts splitRecord(std::string_view record, RecordFields fields) {
    std::size_t annotation = 0;
    std::size_t read = record.size();
    if (fields.annotated()) {
        annotation = annotationBytesOf(record);
        read -= annotation + RecordFields::annotationLengthBytes;
    }
    const std::size_t bases = fields.qualities ? read / 2 : read;
    return RecordParts{record.substr(0, bases), record.substr(bases, read - bases),
                       record.substr(read, annotation)};
}

#endif
