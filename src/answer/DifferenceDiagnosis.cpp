#include "answer/DifferenceDiagnosis.hpp"

#include <algorithm>

#include "answer/DifferenceListing.hpp"
#include "answer/RecordKeys.hpp"

namespace {

// What the search's tables take beside each held record at most: a key of its bases, one of
// its first bases and one for each piece, each with its bits before the table.
constexpr std::uint64_t indexBytesPerRecord =
    (counterparts::mostPieces + 2) * (sizeof(RecordKeys::Entry) + 2);

DifferenceClass classOf(const DifferingRecord& record) {
    return record.inFirst > 0 && record.inSecond > 0 ? DifferenceClass::copies
                                                     : DifferenceClass::missing;
}

std::uint64_t copiesOf(std::uint64_t inFirst, std::uint64_t inSecond) {
    return inFirst > inSecond ? inFirst - inSecond : inSecond - inFirst;
}

} // namespace

const char* differenceClassName(DifferenceClass kind) {
    static const char* const names[differenceClassCount] = {
        "copies", "trimmed",     "masked", "edited",  "qualities",   "names",
        "mates",  "read-groups", "tags",   "missing", "unexplained", "unclassified"};
    return names[static_cast<std::size_t>(kind)];
}

DifferenceClass Diagnosis::leading() const {
    std::size_t best = 0;
    for (std::size_t k = 1; k < differenceClassCount; ++k) {
        if (classes[k].reads > classes[best].reads) {
            best = k;
        }
    }
    return static_cast<DifferenceClass>(best);
}

bool Diagnosis::qualitiesBinned() const {
    if (qualityMap.empty()) {
        return false;
    }
    std::vector<unsigned char> targets;
    for (std::size_t m = 0; m < qualityMap.size(); ++m) {
        if (m > 0 && qualityMap[m].from == qualityMap[m - 1].from) {
            return false; // one quality became two: not a map
        }
        targets.push_back(qualityMap[m].to);
    }
    std::sort(targets.begin(), targets.end());
    return static_cast<std::size_t>(std::unique(targets.begin(), targets.end()) - targets.begin()) <
           qualityMap.size();
}

DifferenceDiagnosis::DifferenceDiagnosis(RecordFields fields, std::uint64_t memoryBytes,
                                         DifferenceListing* listing)
    : memoryBytes_(memoryBytes), listing_(listing) {
    held_.fields = fields;
    result_.endsAsSequenced = fields.asSequenced;
}

std::uint64_t DifferenceDiagnosis::heldBytes() const {
    return held_.bytes.capacity() + held_.records.capacity() * sizeof(DifferingRecord) +
           held_.records.size() * indexBytesPerRecord;
}

void DifferenceDiagnosis::add(std::string_view record, std::uint64_t inFirst,
                              std::uint64_t inSecond) {
    ++result_.differingReads;
    if (overBudget_) {
        const DifferenceClass kind =
            inFirst > 0 && inSecond > 0 ? DifferenceClass::copies : DifferenceClass::unclassified;
        tally(record, inFirst, inSecond, kind, {});
        return;
    }
    DifferingRecord held;
    held.offset = held_.bytes.size();
    held.bytes = static_cast<std::uint32_t>(record.size());
    held.inFirst = inFirst;
    held.inSecond = inSecond;
    held.kind = classOf(held);
    held_.bytes.append(record.data(), record.size());
    held_.records.push_back(held);
    if (heldBytes() > memoryBytes_ || held_.records.size() == DifferingRecord::noCounterpart) {
        overBudget_ = true;
        classifyHeld();
    }
}

void DifferenceDiagnosis::finish() {
    if (!overBudget_) {
        classifyHeld();
    }
    std::vector<QualityMapping>& map = result_.qualityMap;
    map.clear();
    for (std::size_t i = 0; i < findings_.qualityChanges.size(); ++i) {
        if (findings_.qualityChanges[i] > 0) {
            map.push_back({static_cast<unsigned char>(i / 256), static_cast<unsigned char>(i % 256),
                           findings_.qualityChanges[i]});
        }
    }
    result_.mateExchanges = findings_.mateExchanges;
}

void DifferenceDiagnosis::classifyHeld() {
    counterparts::pairCounterparts(held_, findings_);
    for (std::size_t i = 0; i < held_.records.size(); ++i) {
        const DifferingRecord& record = held_.records[i];
        DifferenceClass kind = record.kind;
        // Once records were let go, one left unpaired may have had its counterpart among them.
        if (kind == DifferenceClass::missing && overBudget_) {
            kind = DifferenceClass::unclassified;
        }
        if (kind == DifferenceClass::trimmed) {
            const bool longer = held_.bases(i).size() > held_.bases(record.counterpart).size();
            if (longer) {
                std::uint32_t start = record.trimmedStart;
                std::uint32_t end = record.trimmedEnd;
                if (!result_.endsAsSequenced && start > end) {
                    std::swap(start, end);
                }
                ++result_.trimmedEnds[{start, end}];
            }
        }
        const std::string_view counterpart = record.counterpart == DifferingRecord::noCounterpart
                                                 ? std::string_view()
                                                 : held_.bases(record.counterpart);
        tally(held_.record(i), record.inFirst, record.inSecond, kind, counterpart);
    }
    held_.clear();
    held_.bytes.shrink_to_fit();
    held_.records.shrink_to_fit();
}

void DifferenceDiagnosis::tally(std::string_view record, std::uint64_t inFirst,
                                std::uint64_t inSecond, DifferenceClass kind,
                                std::string_view counterpart) {
    ClassTally& tally = result_.classes[static_cast<std::size_t>(kind)];
    ++tally.reads;
    tally.copies += copiesOf(inFirst, inSecond);
    if (!tally.exampled) {
        tally.exampled = true;
        tally.example = {std::string(splitRecord(record, held_.fields).bases),
                         std::string(counterpart), inFirst, inSecond};
    }
    if (listing_ != nullptr) {
        listing_->add(record, inFirst, inSecond, kind, counterpart);
    }
}
