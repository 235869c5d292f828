// The records whose counts differ, as the diagnosis holds them while it pairs them up: their
// bytes in one buffer, and beside each its counts and what has been found of it.
#ifndef DIFFERING_RECORDS_HPP
#define DIFFERING_RECORDS_HPP

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "answer/DifferenceClass.hpp"
#include "input/RecordFields.hpp"

struct DifferingRecord {
    static constexpr std::uint32_t noCounterpart = std::numeric_limits<std::uint32_t>::max();

    std::uint64_t offset = 0; // of its bytes in the buffer
    std::uint32_t bytes = 0;
    std::uint64_t inFirst = 0;
    std::uint64_t inSecond = 0;
    // The class of the first counterpart found, which is the record's own.
    DifferenceClass kind = DifferenceClass::missing;
    std::uint32_t counterpart = noCounterpart;
    // The copies of its surplus that counterparts account for.
    std::uint64_t taken = 0;
    // Of a trimmed record and its counterpart: the bases that the shorter lacks at the start and
    // at the end of the longer, as the longer's bases stand.
    std::uint32_t trimmedStart = 0;
    std::uint32_t trimmedEnd = 0;

    // The copies that one file has beyond the other: a record in both files may have lost some
    // to a change as well (a read of three copies, one of them masked in file 2).
    std::uint64_t surplus() const {
        return inFirst > inSecond ? inFirst - inSecond : inSecond - inFirst;
    }
    bool surplusInFirst() const { return inFirst > inSecond; }
    // Some of its surplus is still without a counterpart.
    bool open() const { return taken < surplus(); }

    // Its class once the search is over: a record in both files is copies, unless counterparts
    // account for all of its surplus.
    DifferenceClass finalClass() const {
        const bool inBoth = inFirst > 0 && inSecond > 0;
        if (counterpart == noCounterpart) {
            return inBoth ? DifferenceClass::copies : DifferenceClass::missing;
        }
        return inBoth && open() ? DifferenceClass::copies : kind;
    }
};

struct DifferingRecords {
    RecordFields fields;
    std::string bytes;
    std::vector<DifferingRecord> records;

    std::string_view record(std::size_t i) const {
        return std::string_view(bytes).substr(records[i].offset, records[i].bytes);
    }
    RecordParts parts(std::size_t i) const { return splitRecord(record(i), fields); }
    std::string_view bases(std::size_t i) const { return parts(i).bases; }

    void clear() {
        bytes.clear();
        records.clear();
    }
};

#endif
