// Why two files differ: every record whose counts differ, as the comparison's walk finds them
// in its order, is classed (DifferenceClass.hpp) by the record of the other file that it
// came from or became, where there is one. The records are held while the walk goes on within
// a share of the memory budget, and beyond it written to sorted runs. Once the walk has ended
// they are paired up in the memory it leaves: all at once where they fit, else in rounds, each
// of which groups them by a key that most pairs share (counterparts::groupKey) and pairs a
// group at a time, and hands the records it left unpaired to the next, until those left fit.
// Where they never do, the records left are unclassified, said as such, rather than guessed at.
#ifndef DIFFERENCE_DIAGNOSIS_HPP
#define DIFFERENCE_DIAGNOSIS_HPP

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer/CounterpartSearch.hpp"
#include "answer/DifferenceClass.hpp"
#include "answer/DifferingRecordRuns.hpp"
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

// What the pairing made of a record.
struct ClassedRecord {
    DifferenceClass kind = DifferenceClass::unclassified;
    // Of the shorter of a trimmed pair: the bases it lacks at the two ends, as tallied.
    bool shorter = false;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string_view counterpart; // where it is shown
};

// The memory the diagnosis takes and where its runs go.
struct DiagnosisMemory {
    std::uint64_t heldBytes = UINT64_MAX;    // the records held while the walk goes on
    std::uint64_t pairingBytes = UINT64_MAX; // the records and their keys once it has ended
    std::string tempDir;
};

class DifferenceDiagnosis {
public:
    // Records of `fields`; each goes, once classed, to the listing where there is one.
    DifferenceDiagnosis(RecordFields fields, DiagnosisMemory memory,
                        DifferenceListing* listing = nullptr);
    DifferenceDiagnosis(const DifferenceDiagnosis&) = delete;
    DifferenceDiagnosis& operator=(const DifferenceDiagnosis&) = delete;

    // A record whose counts differ, given in the walk's ascending order.
    void add(std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond);

    // Classes the records and lists them.
    void finish();

    void setHints(const std::array<SideHints, 2>& hints) { result_.hints = hints; }
    const Diagnosis& result() const { return result_; }

private:
    // Records on disk that a round pairs up.
    struct Round {
        std::vector<RecordRuns> input;
        std::uint64_t records = 0;
        std::uint64_t bytes = 0;
    };
    struct RoundEnd {
        SortedRun notes; // of each record of its input, in order: its class, or that it was left
        Round next;      // the records it left unpaired, in order
    };

    void hold(std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond);
    std::uint64_t heldBytes() const;
    void spillHeld();
    void releaseHeld();
    bool fits(std::uint64_t records, std::uint64_t bytes) const;
    void reserveFor(std::uint64_t records, std::uint64_t bytes);

    // The held records paired up among themselves; `alone`: no record of theirs has its
    // counterpart elsewhere.
    DifferenceClass classOfHeld(std::size_t i, bool alone) const;
    ClassedRecord classedHeld(std::size_t i, DifferenceClass kind) const;
    void classifyHeld();
    void conclude(std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond,
                  const ClassedRecord& classed);

    void pairSpilled();
    RoundEnd pairRound(const std::vector<RecordRuns>& input, std::uint64_t records,
                       std::uint64_t bytes, std::uint64_t number, bool last);
    // Pairs the records of one group in slices that fit, writing a note for each.
    void pairGroup(const std::vector<RecordRuns>& group, std::uint64_t records, std::uint64_t bytes,
                   bool last, RunWriter& notes);

    void tally(std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond,
               DifferenceClass kind, std::string_view counterpart);

    DifferingRecords held_;
    DiagnosisMemory memory_;
    DifferenceListing* listing_;
    // The records written out in the walk's order, while it goes on and once it has ended.
    std::unique_ptr<RecordRunsWriter> walkRuns_;
    std::vector<RecordRuns> spilled_;
    std::uint64_t spilledRecords_ = 0;
    std::uint64_t spilledBytes_ = 0;
    counterparts::PairingFindings findings_;
    Diagnosis result_;
};

#endif
