#include "answer/DifferenceDiagnosis.hpp"

#include <algorithm>

#include "answer/DifferenceListing.hpp"
#include "answer/RecordKeys.hpp"

namespace {

// What the search's tables take beside each held record at most: a key of its bases, one of
// its first bases and one for each piece, each with its bits before the table.
constexpr std::uint64_t indexBytesPerRecord =
    (counterparts::mostPieces + 2) * (sizeof(RecordKeys::Entry) + 2);

std::uint64_t copiesOf(std::uint64_t inFirst, std::uint64_t inSecond) {
    return inFirst > inSecond ? inFirst - inSecond : inSecond - inFirst;
}

} // namespace

const char* differenceClassName(DifferenceClass kind) {
    static const char* const names[differenceClassCount] = {
        "copies", "trimmed",     "masked", "edited",  "reversed",    "qualities",   "names",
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

std::vector<QualityMapping> Diagnosis::commonestQualityMap() const {
    std::vector<QualityMapping> commonest;
    for (const QualityMapping& mapping : qualityMap) {
        if (commonest.empty() || commonest.back().from != mapping.from) {
            commonest.push_back(mapping);
        } else if (mapping.bases > commonest.back().bases) {
            commonest.back() = mapping;
        }
    }
    return commonest;
}

std::uint64_t Diagnosis::qualityBasesOffMap() const {
    std::uint64_t all = 0;
    for (const QualityMapping& mapping : qualityMap) {
        all += mapping.bases;
    }
    for (const QualityMapping& mapping : commonestQualityMap()) {
        all -= mapping.bases;
    }
    return all;
}

bool Diagnosis::qualitiesBinned() const {
    const std::vector<QualityMapping> commonest = commonestQualityMap();
    if (commonest.empty()) {
        return false;
    }
    std::uint64_t mapped = 0;
    std::vector<unsigned char> targets;
    for (const QualityMapping& mapping : commonest) {
        mapped += mapping.bases;
        targets.push_back(mapping.to);
    }
    std::sort(targets.begin(), targets.end());
    const auto distinct =
        static_cast<std::size_t>(std::unique(targets.begin(), targets.end()) - targets.begin());
    return qualityBasesOffMap() * 100 <= mapped && distinct < commonest.size();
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
        DifferenceClass kind = record.finalClass();
        // Once records were let go, one left unpaired may have had its counterpart among them.
        if (kind == DifferenceClass::missing && overBudget_) {
            kind = DifferenceClass::unclassified;
        }
        if (kind == DifferenceClass::trimmed) {
            const bool shorter = held_.bases(i).size() < held_.bases(record.counterpart).size();
            if (shorter) {
                std::uint32_t start = record.trimmedStart;
                std::uint32_t end = record.trimmedEnd;
                if (!result_.endsAsSequenced && start > end) {
                    std::swap(start, end);
                }
                ++result_.trimmedEnds[{start, end}];
            }
        }
        const bool shown = kind != DifferenceClass::copies && kind != DifferenceClass::missing &&
                           kind != DifferenceClass::unclassified;
        const std::string_view counterpart =
            shown ? held_.bases(record.counterpart) : std::string_view();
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
    if (kind == DifferenceClass::missing) {
        ++result_.missingOnlyIn[inFirst > 0 ? 0 : 1];
    }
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
