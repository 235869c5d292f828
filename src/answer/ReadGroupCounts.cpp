#include "answer/ReadGroupCounts.hpp"

#include "input/RecordAnnotation.hpp"

ReadGroupCount& ReadGroupTally::groupOf(std::string_view record) {
    const annotation::Fields fields =
        annotation::readFields(splitRecord(record, fields_).annotation, fields_);
    if (!fields.hasReadGroup) {
        if (!withoutGroup_) {
            withoutGroup_ = ReadGroupCount{};
        }
        return *withoutGroup_;
    }
    if (last_ != nullptr && last_->readGroup && *last_->readGroup == fields.readGroup) {
        return *last_;
    }
    auto found = groups_.find(fields.readGroup);
    if (found == groups_.end()) {
        ReadGroupCount group;
        group.readGroup = std::string(fields.readGroup);
        found = groups_.emplace(*group.readGroup, group).first;
    }
    last_ = &found->second;
    return found->second;
}

void ReadGroupTally::addReads(std::string_view record, std::uint64_t first, std::uint64_t second) {
    ReadGroupCount& group = groupOf(record);
    group.firstReads += first;
    group.secondReads += second;
}

void ReadGroupTally::addDifference(std::string_view record, std::uint64_t first,
                                   std::uint64_t second) {
    ReadGroupCount& group = groupOf(record);
    if (first > second) {
        group.onlyInFirst += first - second;
    } else {
        group.onlyInSecond += second - first;
    }
}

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
