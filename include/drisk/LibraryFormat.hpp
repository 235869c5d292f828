// The read layout of a sequencing library: single- or paired-end, mate orientation, strand.
#ifndef DRISK_LIBRARY_FORMAT_HPP
#define DRISK_LIBRARY_FORMAT_HPP

#include <cstdint>
#include <ostream>

enum class ReadType : std::uint8_t { SINGLE_END = 0, PAIRED_END = 1 };

// How the two mates of a pair point relative to each other; NONE for single-end reads.
enum class ReadOrientation : std::uint8_t { MATCHING = 0, OUTWARD = 1, INWARD = 2, NONE = 3 };

enum class ReadStrandedness : std::uint8_t {
    SENSE_ANTISENSE = 0,
    ANTISENSE_SENSE = 1,
    SENSE = 2,
    ANTISENSE = 3,
    UNSTRANDED = 4
};

struct LibraryFormat {
    ReadType type;
    ReadOrientation orientation;
    ReadStrandedness strandedness;

    // Any combination can be built; check() tells whether it is a consistent one.
    LibraryFormat(ReadType type, ReadOrientation orientation, ReadStrandedness strandedness)
        : type(type), orientation(orientation), strandedness(strandedness) {}

    bool check() const;
};

// Records are copied freely and packed into other records; keep them at one byte per field.
static_assert(sizeof(LibraryFormat) == 3, "LibraryFormat must stay three bytes wide");

// Renders the format on one line, without an end of line.
std::ostream& operator<<(std::ostream& os, const LibraryFormat& format);

#endif
