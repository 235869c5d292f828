// Why two files differ: every record whose counts differ, as the comparison's walk finds them
// in its order, is classed (DifferenceClass.hpp) by the record of the other file that it
// came from or became, where there is one. The records are held until the walk ends, within a
// share of the memory budget; where more differ than that share holds, those held are classed
// among themselves and the rest is left unclassified, said as such, rather than guessed at.
#ifndef DIFFERENCE_DIAGNOSIS_HPP
#define DIFFERENCE_DIAGNOSIS_HPP

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer/CounterpartSearch.hpp"
#include "answer/DifferenceClass.hpp"
#include "answer/DifferingRecords.hpp"
#include "input/RecordFields.hpp"

class DifferenceListing;

// A record of a class, with its counterpart's bases where it has one.
struct DiagnosisExample {
    std::string bases;
    std::string counterpart;
    std::uint64_t inFirst = 0;
    std::uint64_t inSecond = 0;
};

struct ClassTally {
    std::uint64_t reads = 0;  // distinct records, as the listing has them
    std::uint64_t copies = 0; // the copies one file has beyond the other, summed over them
    bool exampled = false;
    DiagnosisExample example; // the first in the walk's order
};

// A quality of file 1 and the quality that stands for it in file 2, of records that differ in
// their qualities alone, and on how many bases.
struct QualityMapping {
    unsigned char from = 0;
    unsigned char to = 0;
    std::uint64_t bases = 0;
};

// What the inputs tell of records that never reach the comparison, for the missing reads.
struct SideHints {
    bool alignments = false;      // SAM, BAM or CRAM
    std::uint64_t unmapped = 0;   // records with FLAG 0x4
    std::uint64_t qcFailed = 0;   // records with FLAG 0x200
    std::uint64_t notPrimary = 0; // secondary and supplementary records, which are skipped
};

struct Diagnosis {
    std::uint64_t differingReads = 0;
    std::array<ClassTally, differenceClassCount> classes = {};
    // Of the trimmed pairs: the bases the shorter lacks at the start and the end of the longer
    // (in the canonical orientation, where the ends cannot be told apart, the fewer first), and
    // how many pairs lack them.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> trimmedEnds;
    // Whether the ends are as sequenced, 5' first (--as-sequenced).
    bool endsAsSequenced = false;
    std::vector<QualityMapping> qualityMap; // ascending
    std::uint64_t mateExchanges = 0;
    std::array<SideHints, 2> hints = {};
    // Of the missing records, those only in file 1 and those only in file 2.
    std::array<std::uint64_t, 2> missingOnlyIn = {};

    const ClassTally& of(DifferenceClass kind) const {
        return classes[static_cast<std::size_t>(kind)];
    }
    // The class of the most differing records.
    DifferenceClass leading() const;
    // For each quality of file 1, the quality of file 2 that most of its bases became.
    std::vector<QualityMapping> commonestQualityMap() const;
    // The bases whose quality became another than that.
    std::uint64_t qualityBasesOffMap() const;
    // Each quality of file 1 became one quality of file 2, and fewer distinct ones: binning.
    // One base in a hundred may differ: where copies of a read differ in their qualities alone,
    // which copy became which cannot always be told.
    bool qualitiesBinned() const;
};

class DifferenceDiagnosis {
public:
    // Records of `fields`, held in no more than `memoryBytes`; each goes, once classed, to the
    // listing where there is one.
    DifferenceDiagnosis(RecordFields fields, std::uint64_t memoryBytes,
                        DifferenceListing* listing = nullptr);
    DifferenceDiagnosis(const DifferenceDiagnosis&) = delete;
    DifferenceDiagnosis& operator=(const DifferenceDiagnosis&) = delete;

    // A record whose counts differ, given in the walk's ascending order.
    void add(std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond);

    // Classes the records held and lists them.
    void finish();

    void setHints(const std::array<SideHints, 2>& hints) { result_.hints = hints; }
    const Diagnosis& result() const { return result_; }

private:
    void classifyHeld();
    void tally(std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond,
               DifferenceClass kind, std::string_view counterpart);
    std::uint64_t heldBytes() const;

    DifferingRecords held_;
    std::uint64_t memoryBytes_;
    DifferenceListing* listing_;
    bool overBudget_ = false;
    counterparts::PairingFindings findings_;
    Diagnosis result_;
};

#endif
