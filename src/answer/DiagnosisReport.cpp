/*
 * Turns a finished Diagnosis into the lines that tell a user why two files differ. reportDiagnosis
 * goes through the classes in the enum's order and, for a class that has reads, writes its count,
 * its share and one example, then a detail line where detailOf has one. Missing reads get the
 * sentences of missingReadHints below their line instead. The functions only read the Diagnosis
 * and keep no state between calls, so its tallies, quality map and hints must be complete
 * beforehand.
 */
#include "answer/DiagnosisReport.hpp"

#include <algorithm>
#include <cstdio>

#include "answer/EscapedRead.hpp"

namespace {

// A missing read of file 1 is one that file 2 lacks: the hint is of file 2.
constexpr std::uint64_t manyMissingReads = 10;

// Reads are shown by their ends where they are long: a line of the report stays a line.
constexpr std::size_t longestReadShown = 60;
// The two ends together must not exceed longestReadShown: with 40 + 10 against 60, the ends of a
// shortened read cannot overlap, and the start of its tail cannot fall below zero. A read of 61
// bases loses the 11 in its middle.
constexpr std::size_t shownLeadingBases = 40;
constexpr std::size_t shownTrailingBases = 10;

std::string shownRead(std::string_view read) {
    std::string shown;
    if (read.size() <= longestReadShown) {
        appendEscapedRead(shown, read, ReadEscapes::controlBytes);
        return shown;
    }
    appendEscapedRead(shown, read.substr(0, shownLeadingBases), ReadEscapes::controlBytes);
    shown += "\u2026";
    appendEscapedRead(shown, read.substr(read.size() - shownTrailingBases),
                      ReadEscapes::controlBytes);
    shown += " (" + std::to_string(read.size()) + " bases)";
    return shown;
}

std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

std::string timesText(std::uint64_t count) {
    return count == 1 ? "once" : std::to_string(count) + " times";
}

// Two forms: the record alone, told by its counts, where the class has no counterpart to show or
// the counterpart's bases are empty; else the record beside its counterpart, each with its file.
std::string exampleText(DifferenceClass kind, const DiagnosisExample& example) {
    const int file = example.inFirst > 0 ? 1 : 2;
    if (kind == DifferenceClass::copies || kind == DifferenceClass::unclassified ||
        example.counterpart.empty()) {
        // A record that both files hold needs both counts, e.g. "ACGT 3 times in file 1, once in
        // file 2".
        if (example.inFirst > 0 && example.inSecond > 0) {
            return shownRead(example.bases) + " " + timesText(example.inFirst) + " in file 1, " +
                   timesText(example.inSecond) + " in file 2";
        }
        return shownRead(example.bases) + " only in file " + std::to_string(file);
    }
    // 3 - file is the other file: 1 gives 2, and 2 gives 1.
    return shownRead(example.bases) + " in file " + std::to_string(file) + ", " +
           shownRead(example.counterpart) + " in file " + std::to_string(3 - file);
}

std::string trimmedEndsText(const Diagnosis& diagnosis) {
    std::vector<std::pair<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>> ends;
    for (const auto& [removed, pairs] : diagnosis.trimmedEnds) {
        ends.push_back({pairs, removed});
    }
    // The map hands over the ends in ascending order, and the stable sort keeps that order among
    // equal counts, so one diagnosis gives one text.
    std::stable_sort(ends.begin(), ends.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    constexpr std::size_t mostShown = 5;
    std::string text = diagnosis.endsAsSequenced ? "bases removed at the 5' and 3' ends: "
                                                 : "bases removed at the two ends: ";
    // Pairs beyond the five commonest lengths are summed, not listed: counts of 90, 40, 9, 5, 3, 2
    // and 1 end in "other lengths (3 pairs)".
    std::uint64_t others = 0;
    for (std::size_t e = 0; e < ends.size(); ++e) {
        if (e >= mostShown) {
            others += ends[e].first;
            continue;
        }
        text += e > 0 ? ", " : "";
        text += std::to_string(ends[e].second.first) + " and " +
                std::to_string(ends[e].second.second) + " (" + std::to_string(ends[e].first) +
                (ends[e].first == 1 ? " pair)" : " pairs)");
    }
    if (others > 0) {
        text += ", other lengths (" + std::to_string(others) + " pairs)";
    }
    return text;
}

// An empty string means that the class gets no detail line. Missing falls under the default too,
// since reportDiagnosis asks missingReadHints about it.
std::string detailOf(DifferenceClass kind, const Diagnosis& diagnosis) {
    switch (kind) {
    case DifferenceClass::copies:
        return std::to_string(diagnosis.of(kind).copies) + " copies more in one file than in the "
                                                           "other";
    case DifferenceClass::trimmed:
        return trimmedEndsText(diagnosis);
    case DifferenceClass::edited:
        return "at most " + std::to_string(counterparts::mostSubstitutions) + " substitutions";
    case DifferenceClass::qualities:
        return (diagnosis.qualitiesBinned() ? "binned: " : "not a binning: ") +
               qualityMapText(diagnosis);
    case DifferenceClass::mates:
        return diagnosis.mateExchanges == 0
                   ? std::string()
                   : std::to_string(diagnosis.mateExchanges) + " pairs whose mates were exchanged";
    case DifferenceClass::unclassified:
        return "more differing reads than the memory lets pair up (--memory)";
    default:
        return {};
    }
}

} // namespace

// The enum's value is the index, so the labels must keep the order of DifferenceClass. Raising
// differenceClassCount without adding a label would leave a null pointer at the end of the table.
const char* differenceClassLabel(DifferenceClass kind) {
    static const char* const labels[differenceClassCount] = {
        "copies",         "trimmed",     "masked",      "edited",           "reverse-complemented",
        "qualities only", "names only",  "mates only",  "read groups only", "tags only",
        "missing",        "unexplained", "unclassified"};
    return labels[static_cast<std::size_t>(kind)];
}

// Relies on commonestQualityMap giving one mapping for each quality of file 1, in ascending order;
// the runs are found by comparing neighbours. The 33 taken off turns a quality character into its
// phred value: characters 35 to 42 that became 39 read "2-9>6".
std::string qualityMapText(const Diagnosis& diagnosis) {
    std::string text;
    const std::vector<QualityMapping> map = diagnosis.commonestQualityMap();
    for (std::size_t m = 0; m < map.size();) {
        // A run of qualities of file 1, one after the other, that became one quality.
        std::size_t last = m;
        // A quality that file 1 lacks ends the run even where the target stays the same: 2, 3 and
        // 5 that became 6 give "2-3>6, 5>6".
        while (last + 1 < map.size() && map[last + 1].to == map[m].to &&
               map[last + 1].from == map[last].from + 1) {
            ++last;
        }
        text += m > 0 ? ", " : "";
        text += std::to_string(map[m].from - 33);
        if (last > m) {
            text += "-" + std::to_string(map[last].from - 33);
        }
        text += ">" + std::to_string(map[m].to - 33);
        m = last + 1;
    }
    const std::uint64_t off = diagnosis.qualityBasesOffMap();
    if (off > 0) {
        text += "; " + std::to_string(off) + (off == 1 ? " base" : " bases") + " otherwise";
    }
    return text;
}

// hints[side] describes the file that lacks reads, while missingOnlyIn[1 - side] counts them, as
// they are found only in the other file.
std::vector<std::string> missingReadHints(const Diagnosis& diagnosis) {
    std::vector<std::string> hints;
    for (int side = 0; side < 2; ++side) {
        const SideHints& lacking = diagnosis.hints[side];
        const SideHints& other = diagnosis.hints[1 - side];
        const std::string file = "file " + std::to_string(side + 1);
        // The reads that this side lacks are the other's missing ones.
        const std::uint64_t lacked = diagnosis.missingOnlyIn[1 - side];
        if (lacked == 0 || !lacking.alignments) {
            continue;
        }
        // If the other file holds alignments without unmapped records too, dropped unmapped reads
        // would not set the two apart, so the hint is held back; an input that is not alignments
        // may well hold such reads.
        if (lacking.unmapped == 0 && lacked >= manyMissingReads &&
            (!other.alignments || other.unmapped > 0)) {
            hints.push_back(file + " holds alignments but no unmapped record (FLAG 0x4): the "
                                   "unmapped reads may have been dropped");
        }
        if (lacking.qcFailed == 0 && other.qcFailed > 0) {
            hints.push_back(file + " holds no QC-fail record (FLAG 0x200) where file " +
                            std::to_string(2 - side) + " holds " + std::to_string(other.qcFailed) +
                            ": they may have been filtered out");
        }
    }
    // These records are skipped whichever file lacks reads, so missing reads on either side are
    // enough to mention them, after the hints of both sides.
    for (int side = 0; side < 2; ++side) {
        const SideHints& hints_ = diagnosis.hints[side];
        if (hints_.notPrimary > 0 && diagnosis.missingOnlyIn[0] + diagnosis.missingOnlyIn[1] > 0) {
            hints.push_back("file " + std::to_string(side + 1) + " holds " +
                            std::to_string(hints_.notPrimary) +
                            " secondary or supplementary records, which repeat reads and are "
                            "not compared");
        }
    }
    return hints;
}

void reportDiagnosis(std::ostream& report, const Diagnosis& diagnosis) {
    if (diagnosis.differingReads == 0) {
        return;
    }
    report << "why they differ, by " << diagnosis.differingReads
           << (diagnosis.differingReads == 1 ? " read" : " reads") << " whose counts differ:\n";
    // The shares are of differing reads, not of copies, and each is rounded by itself, so they
    // need not add up to exactly 100.
    for (std::size_t k = 0; k < differenceClassCount; ++k) {
        const auto kind = static_cast<DifferenceClass>(k);
        const ClassTally& tally = diagnosis.of(kind);
        if (tally.reads == 0) {
            continue;
        }
        report << "  " << differenceClassLabel(kind) << ": " << tally.reads
               << (tally.reads == 1 ? " read" : " reads") << " ("
               << percentOf(tally.reads, diagnosis.differingReads) << "), e.g. "
               << exampleText(kind, tally.example) << "\n";
        std::string detail = detailOf(kind, diagnosis);
        if (!detail.empty()) {
            report << "    " << detail << "\n";
        }
        if (kind == DifferenceClass::missing) {
            for (const std::string& hint : missingReadHints(diagnosis)) {
                report << "    " << hint << "\n";
            }
        }
    }
}
