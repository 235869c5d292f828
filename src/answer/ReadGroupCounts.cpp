/*
 * Tallies reads by read group, with a separate entry for records that have none. groupOf finds or
 * creates the entry of a record, and addReads and addDifference add to different counters of it.
 * addShared counts a range of held records in parallel, each task on a tally of its own, and
 * merges the parts with add().
 */
#include "answer/ReadGroupCounts.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "input/RecordAnnotation.hpp"
#include "readset/HeldReads.hpp"

namespace {

// Held records are asked for ahead of their count, so that their cache misses overlap: sorted,
// they point all over the blocks they were read into.
constexpr std::size_t prefetchDistance = 16;
// Ranges of this size or less are not split further among tasks.
constexpr std::size_t recordsPerTask = std::size_t(1) << 14;

void addCounts(ReadGroupCount& to, const ReadGroupCount& from) {
    to.firstReads += from.firstReads;
    to.secondReads += from.secondReads;
    to.onlyInFirst += from.onlyInFirst;
    to.onlyInSecond += from.onlyInSecond;
}

} // namespace

ReadGroupCount& ReadGroupTally::groupOf(std::string_view record) {
    const annotation::Fields fields =
        annotation::readFields(splitRecord(record, fields_).annotation, fields_);
    if (!fields.hasReadGroup) {
        // Created on first use, so that groups() lists this entry only when some record lacked a
        // group.
        if (!withoutGroup_) {
            withoutGroup_ = ReadGroupCount{};
        }
        return *withoutGroup_;
    }
    auto found = groups_.find(fields.readGroup);
    if (found == groups_.end()) {
        ReadGroupCount group;
        // The entry holds its name as well as being keyed by it, since groups() returns the
        // entries without their keys.
        group.readGroup = std::string(fields.readGroup);
        found = groups_.emplace(*group.readGroup, group).first;
    }
    return found->second;
}

// A group not yet known here is copied whole, name included; for the others only the four counters
// are summed.
void ReadGroupTally::add(const ReadGroupTally& other) {
    if (other.withoutGroup_) {
        if (!withoutGroup_) {
            withoutGroup_ = ReadGroupCount{};
        }
        addCounts(*withoutGroup_, *other.withoutGroup_);
    }
    for (const auto& [name, group] : other.groups_) {
        auto found = groups_.find(name);
        if (found == groups_.end()) {
            groups_.emplace(name, group);
        } else {
            addCounts(found->second, group);
        }
    }
}

void ReadGroupTally::addShared(const HeldReads& held, std::size_t first, std::size_t count) {
    // The starting value is an empty tally of the same fields, as TBB may begin any number of
    // parts from it.
    const ReadGroupTally shared = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(first, first + count, recordsPerTask),
        ReadGroupTally(fields_),
        [&held](const tbb::blocked_range<std::size_t>& range, ReadGroupTally part) {
            std::string buffer;
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                held.prefetch(i + prefetchDistance);
                // Each held record stands for one copy in both files: 1000 of them add 1000 to the
                // first reads and 1000 to the second, spread over their groups.
                part.addReads(held.read(i, buffer), 1, 1);
            }
            return part;
        },
        [](ReadGroupTally a, const ReadGroupTally& b) {
            a.add(b);
            return a;
        });
    add(shared);
}

void ReadGroupTally::addReads(std::string_view record, std::uint64_t first, std::uint64_t second) {
    ReadGroupCount& group = groupOf(record);
    group.firstReads += first;
    group.secondReads += second;
}

// Adds only the surplus: counts of 5 and 2 add 3 to onlyInFirst and leave firstReads and
// secondReads as they were.
void ReadGroupTally::addDifference(std::string_view record, std::uint64_t first,
                                   std::uint64_t second) {
    ReadGroupCount& group = groupOf(record);
    if (first > second) {
        group.onlyInFirst += first - second;
    } else {
        group.onlyInSecond += second - first;
    }
}

// The entry for records without a group, if there is one, comes before the named groups.
std::vector<ReadGroupCount> ReadGroupTally::groups() const {
    std::vector<ReadGroupCount> all;
    if (withoutGroup_) {
        all.push_back(*withoutGroup_);
    }
    for (const auto& entry : groups_) {
        all.push_back(entry.second);
    }
    return all;
}
