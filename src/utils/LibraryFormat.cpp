/*
 * Decides whether a library format's type, orientation and strandedness can go together, and
 * writes a format as text without a line end. check() branches on the type first and then, for
 * paired ends, on the orientation, which selects the strandedness values allowed. Neither
 * operation changes the format.
 */
#include "drisk/LibraryFormat.hpp"

namespace {

bool isPairStrandedness(ReadStrandedness strandedness) {
    return strandedness == ReadStrandedness::SENSE_ANTISENSE ||
           strandedness == ReadStrandedness::ANTISENSE_SENSE;
}

// UNSTRANDED counts here but not among the pair values, so check() has to add it separately for
// inward and outward pairs.
bool isCommonStrandedness(ReadStrandedness strandedness) {
    return strandedness == ReadStrandedness::SENSE || strandedness == ReadStrandedness::ANTISENSE ||
           strandedness == ReadStrandedness::UNSTRANDED;
}

// Values outside an enumeration (converted from an integer) print as nothing, so the
// switches below deliberately have no default text.
const char* text(ReadType type) {
    switch (type) {
    case ReadType::SINGLE_END:
        return "single end";
    case ReadType::PAIRED_END:
        return "paired end";
    }
    return "";
}

const char* text(ReadOrientation orientation) {
    switch (orientation) {
    case ReadOrientation::MATCHING:
        return "matching";
    case ReadOrientation::OUTWARD:
        return "outward";
    case ReadOrientation::INWARD:
        return "inward";
    case ReadOrientation::NONE:
        return "none";
    }
    return "";
}

const char* text(ReadStrandedness strandedness) {
    switch (strandedness) {
    case ReadStrandedness::SENSE_ANTISENSE:
        return "(sense, antisense)";
    case ReadStrandedness::ANTISENSE_SENSE:
        return "(antisense, sense)";
    case ReadStrandedness::SENSE:
        return "sense";
    case ReadStrandedness::ANTISENSE:
        return "antisense";
    case ReadStrandedness::UNSTRANDED:
        return "unstranded";
    }
    return "";
}

} // namespace

// Values outside the enumerations are only rejected where a listed value would be; anything
// the rules do not speak about counts as consistent.
bool LibraryFormat::check() const {
    if (type == ReadType::SINGLE_END) {
        // SINGLE_END with NONE and SENSE passes; with SENSE_ANTISENSE it fails, since a single
        // read has no mate for the second strand.
        return orientation == ReadOrientation::NONE && !isPairStrandedness(strandedness);
    }
    if (type != ReadType::PAIRED_END) {
        return true;
    }
    switch (orientation) {
    case ReadOrientation::MATCHING:
        return isCommonStrandedness(strandedness);
    case ReadOrientation::OUTWARD:
    case ReadOrientation::INWARD:
        // INWARD with SENSE fails: mates facing opposite ways lie on different strands, so one
        // shared strand cannot describe them.
        return isPairStrandedness(strandedness) || strandedness == ReadStrandedness::UNSTRANDED;
    case ReadOrientation::NONE:
        // A pair needs a relative orientation, so PAIRED_END with NONE fails whatever the
        // strandedness.
        return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const LibraryFormat& format) {
    os << "Library format { type:" << text(format.type)
       << ", relative orientation:" << text(format.orientation)
       << ", strandedness:" << text(format.strandedness) << " }";
    return os;
}
