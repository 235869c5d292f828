// The tool's answer, by a merge join of two sorted streams: do two read sets, each a stream of
// reads in byte order, hold the same reads as often?
#ifndef READ_SET_COMPARISON_HPP
#define READ_SET_COMPARISON_HPP

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "input/RecordFields.hpp"
#include "readset/SortedReadStream.hpp"

class DifferenceDiagnosis;
class DifferenceListing;
class ReadGroupTally;

struct ReadSetStream {
    std::uint64_t count; // of reads in the stream
    SortedReadStream& reads;
};

// The first position at which two read sets of one size differ, and the read of each there
// (with its qualities, when they were compared, and its annotation, when its record carries one:
// RecordAnnotation.hpp tells its fields).
struct FirstDifference {
    std::uint64_t position = 0;
    std::string first;
    std::string second;
    std::string firstQualities;
    std::string secondQualities;
    std::string firstAnnotation;
    std::string secondAnnotation;
};

struct ComparisonOutput {
    std::ostream& report;
    // The report goes to a terminal: bytes below 0x20 and 0x7F in reported reads are written as
    // \xhh, so that they cannot drive it, and a long read is shown by its ends and its length,
    // with the offset of the first byte where the two reads differ.
    bool terminal = false;
    // Where every read whose counts differ goes, when a listing was asked for.
    DifferenceListing* listing = nullptr;
    // Where the first difference goes too, when it is wanted beyond the report.
    std::optional<FirstDifference>* firstDifference = nullptr;
    // What the streams' records carry, which are in the order of such records: with qualities,
    // a read is reported with its qualities after a space ("ACGT IIII"); with an annotation,
    // with its fields after that, in parentheses ("ACGT (name r1, mate 1, no RG, BC Z:AC)"), of
    // its tags only those it has ("no tags" where it has none and nothing else is shown).
    RecordFields fields = {};
    // Where the reads of each read group and their differences are counted, when they are
    // wanted; the walk then goes on to the end of both read sets, as for a listing.
    ReadGroupTally* readGroups = nullptr;
    // Where every read whose counts differ goes, when the diagnosis was asked for: it lists
    // them once it has classed them, and the report ends in its classes.
    DifferenceDiagnosis* diagnosis = nullptr;
};

// The report of read sets whose counts differ, whatever else they hold.
void reportReadCounts(std::ostream& report, std::uint64_t first, std::uint64_t second);

// Writes the report of the first disagreement (different counts, or the first position at which
// the sorted read sets differ) and returns 1; returns 0, writing nothing, when they agree. With
// a listing, a tally of read groups or the diagnosis, the walk goes on past the first difference
// to the end of both read sets.
int compareReadSets(ReadSetStream first, ReadSetStream second, const ComparisonOutput& output);

#endif
