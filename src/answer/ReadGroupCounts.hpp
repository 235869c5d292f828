// The reads of each read group in the two files, and the copies of each group's records that
// one file holds beyond the other, tallied as the walk passes the records, so that merged lanes
// can be checked lane by lane. Records without an RG tag are a group of their own.
#ifndef READ_GROUP_COUNTS_HPP
#define READ_GROUP_COUNTS_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/RecordFields.hpp"

class HeldReads;

struct ReadGroupCount {
    std::optional<std::string> readGroup; // none: the records without one
    std::uint64_t firstReads = 0;
    std::uint64_t secondReads = 0;
    std::uint64_t onlyInFirst = 0;  // copies in file 1 beyond those in file 2
    std::uint64_t onlyInSecond = 0; // and the reverse
};

class ReadGroupTally {
public:
    // Records of `fields`, which carry their read group.
    explicit ReadGroupTally(RecordFields fields) : fields_(fields) {}

    // `first` copies of the record in file 1 and `second` in file 2.
    void addReads(std::string_view record, std::uint64_t first, std::uint64_t second);
    // The `count` held records from `first` on, which both files share, one copy in each:
    // counted on the task scheduler's threads, as the held reads are compared.
    void addShared(const HeldReads& held, std::size_t first, std::size_t count);
    // A record of which file 1 holds `first` copies in all and file 2 `second`, a different
    // number.
    void addDifference(std::string_view record, std::uint64_t first, std::uint64_t second);

    // Adds the counts of another tally of records of the same fields.
    void add(const ReadGroupTally& other);

    // Every group met, the one without a read group first, then in byte order.
    std::vector<ReadGroupCount> groups() const;

private:
    ReadGroupCount& groupOf(std::string_view record);

    RecordFields fields_;
    std::optional<ReadGroupCount> withoutGroup_;
    std::map<std::string, ReadGroupCount, std::less<>> groups_;
};

#endif
