/*
 * Classes the records whose counts differ between two files by pairing them with counterparts from
 * the other file. add() gathers them in held_ and spills them to sorted runs when they outgrow
 * their share of memory; finish() then pairs them in memory, or in rounds over the runs if any
 * were spilled. Both ways end in conclude(), called in the walk's order with the original counts,
 * which fills result_ and feeds the listing. Rounds speak to the final pass through notes, one for
 * each record of a round's input in that input's order, so that order must be kept throughout.
 * result() is complete only after finish().
 */
#include "answer/DifferenceDiagnosis.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "answer/DifferenceListing.hpp"
#include "answer/RecordKeys.hpp"
#include "base/FileErrors.hpp"

namespace {

// What the search's tables take beside each held record at most: a key of its bases, one of
// its first bases and one for each piece, each with its bits before the table.
constexpr std::uint64_t indexBytesPerRecord =
    (counterparts::mostPieces + 2) * (sizeof(RecordKeys::Entry) + 2);
// The record's own bytes are not in here; heldBytes(), fits() and reserveFor() add them
// separately.
constexpr std::uint64_t perRecordBytes = sizeof(DifferingRecord) + indexBytesPerRecord;

// Records that no round pairs up within these go unclassified: each round rereads them all.
constexpr std::uint64_t mostRounds = 6;
// Groups of a round at most, each written to runs of its own at once.
constexpr std::uint64_t mostGroups = 16;

// A round's note of a record begins with its class, plus one; or with no class, where the round
// left the record to the next; or with the class of the counterparts it found, plus one, above
// `partly`, where it left the copies of the record that these did not take.
constexpr unsigned char leftUnpaired = 0;
// The bit lies above the largest class plus one, 13, so it can be set and masked off without
// touching the class: names, number 6, is noted as 7, or as 0x47 where partly paired.
constexpr unsigned char partly = 0x40;

// The larger less the smaller, since an unsigned difference taken the other way would wrap round.
std::uint64_t copiesOf(std::uint64_t inFirst, std::uint64_t inSecond) {
    return inFirst > inSecond ? inFirst - inSecond : inSecond - inFirst;
}

// What a round wrote of a record: `taken`, where partly paired, the copies its counterparts took.
struct RoundNote {
    // classed.counterpart is a view into the note it was read from, so it lasts only as long as
    // the reader keeps that note.
    bool left = false;
    bool partlyPaired = false;
    std::uint64_t taken = 0;
    ClassedRecord classed;
};

// Layout, which noteFrom reads back in the same order: status, the shorter flag, start and end as
// varints, `taken` where it is above zero, then the counterpart's bases. These come last and run
// to the end of the note, so they need no length. The shorter read of a trimmed pair lacking 3 and
// 0 bases gives 2, 1, 3, 0 and the bases.
void appendClassed(std::string& note, const ClassedRecord& classed, std::uint64_t taken = 0) {
    const int kind = static_cast<int>(classed.kind) + 1;
    note += static_cast<char>(taken > 0 ? partly | kind : kind);
    note += classed.shorter ? '\1' : '\0';
    appendVarint(note, classed.start);
    appendVarint(note, classed.end);
    if (taken > 0) {
        appendVarint(note, taken);
    }
    note.append(classed.counterpart.data(), classed.counterpart.size());
}

// Throws on an empty note, a class out of range or a missing shorter flag. A note of leftUnpaired
// has nothing after its status and returns early.
RoundNote noteFrom(std::string_view note) {
    const auto damaged = [] {
        return std::runtime_error("damaged sorted reads: a note of the differing reads is damaged");
    };
    RoundNote read;
    if (note.empty()) {
        throw damaged();
    }
    const auto status = static_cast<unsigned char>(note[0]);
    read.left = status == leftUnpaired;
    if (read.left) {
        return read;
    }
    read.partlyPaired = (status & partly) != 0;
    // A status of `partly` alone wraps round to a huge unsigned number here, so the range check
    // below catches it as well as a class that is too high.
    const unsigned kind = (status & ~partly) - 1u;
    if (note.size() < 2 || kind >= differenceClassCount) {
        throw damaged();
    }
    read.classed.kind = static_cast<DifferenceClass>(kind);
    read.classed.shorter = note[1] != 0;
    note.remove_prefix(2);
    read.classed.start = static_cast<std::uint32_t>(readVarint(note));
    read.classed.end = static_cast<std::uint32_t>(readVarint(note));
    if (read.partlyPaired) {
        read.taken = readVarint(note);
    }
    read.classed.counterpart = note;
    return read;
}

} // namespace

// Indexed by the enum's value: the names must keep the order of DifferenceClass.
const char* differenceClassName(DifferenceClass kind) {
    static const char* const names[differenceClassCount] = {
        "copies", "trimmed",     "masked", "edited",  "reversed",    "qualities",   "names",
        "mates",  "read-groups", "tags",   "missing", "unexplained", "unclassified"};
    return names[static_cast<std::size_t>(kind)];
}

// The strict comparison lets the earlier class win a tie; with no records at all the result is
// copies, the first class.
DifferenceClass Diagnosis::leading() const {
    std::size_t best = 0;
    for (std::size_t k = 1; k < differenceClassCount; ++k) {
        if (classes[k].reads > classes[best].reads) {
            best = k;
        }
    }
    return static_cast<DifferenceClass>(best);
}

// One pass suffices because finish() orders the map by `from` and then `to`, so the mappings of
// one quality are neighbours. On a tie the lower `to` stays.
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

// Cannot fall below zero, as the commonest mappings are a subset of those summed: 40>37 on 900
// bases and 40>30 on 5 leave 5.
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
    // std::unique drops only equal neighbours, hence the sort before it.
    std::sort(targets.begin(), targets.end());
    const auto distinct =
        static_cast<std::size_t>(std::unique(targets.begin(), targets.end()) - targets.begin());
    // The one in a hundred is measured against the bases on the map, not against all of them: with
    // 1000 mapped, 10 off it still pass and 11 do not. A single quality that became another is no
    // binning, as 1 target is not fewer than 1 source.
    return qualityBasesOffMap() * 100 <= mapped && distinct < commonest.size();
}

// The listing is not owned and may be null. held_ needs the fields before the first record comes,
// since splitting a record into its parts depends on them.
DifferenceDiagnosis::DifferenceDiagnosis(RecordFields fields, DiagnosisMemory memory,
                                         DifferenceListing* listing)
    : memory_(std::move(memory)), listing_(listing) {
    held_.fields = fields;
    result_.endsAsSequenced = fields.asSequenced;
}

std::uint64_t DifferenceDiagnosis::heldBytes() const {
    return held_.bytes.size() + held_.records.size() * perRecordBytes;
}

// Measures against the pairing share, which applies once the walk has ended; add() uses the walk's
// own share, heldBytes.
bool DifferenceDiagnosis::fits(std::uint64_t records, std::uint64_t bytes) const {
    return bytes + records * perRecordBytes <= memory_.pairingBytes;
}

// Record bytes lie end to end in one buffer and are found by offset and length, so the offset must
// be taken before the append.
void DifferenceDiagnosis::hold(std::string_view record, std::uint64_t inFirst,
                               std::uint64_t inSecond) {
    DifferingRecord held;
    held.offset = held_.bytes.size();
    held.bytes = static_cast<std::uint32_t>(record.size());
    held.inFirst = inFirst;
    held.inSecond = inSecond;
    held_.bytes.append(record.data(), record.size());
    held_.records.push_back(held);
}

// Spills after the record is held, so the record that crosses the limit goes out with the rest.
// The count is bounded too: records refer to each other by index, and noCounterpart is the value
// that stands for none.
void DifferenceDiagnosis::add(std::string_view record, std::uint64_t inFirst,
                              std::uint64_t inSecond) {
    ++result_.differingReads;
    hold(record, inFirst, inSecond);
    // Half the share in use: the buffers, which grow by doubling, take the share at most.
    if (2 * heldBytes() > memory_.heldBytes ||
        held_.records.size() + 1 == DifferingRecord::noCounterpart) {
        spillHeld();
    }
}

// The writer is made at the first spill, and its existence is what tells finish() to pair from
// disk. The totals kept here size the first round.
void DifferenceDiagnosis::spillHeld() {
    if (!walkRuns_) {
        walkRuns_ = std::make_unique<RecordRunsWriter>(memory_.tempDir, held_.fields);
    }
    std::string counts;
    for (std::size_t i = 0; i < held_.records.size(); ++i) {
        counts.clear();
        appendCounts(counts, held_.records[i].inFirst, held_.records[i].inSecond);
        walkRuns_->append(held_.record(i), counts);
    }
    spilledRecords_ += held_.records.size();
    spilledBytes_ += held_.bytes.size();
    held_.clear();
}

void DifferenceDiagnosis::releaseHeld() {
    held_.bytes = std::string();
    held_.records = std::vector<DifferingRecord>();
}

// Reserving at once avoids growth by doubling, which could take more than the share. Where the
// whole does not fit, both figures shrink alike: with half the memory needed, 1000 records become
// 501. The added one leaves room for a record however small the share.
void DifferenceDiagnosis::reserveFor(std::uint64_t records, std::uint64_t bytes) {
    const std::uint64_t needed = bytes + records * perRecordBytes;
    if (needed > memory_.pairingBytes) {
        // A slice at a time, as many records of their average size as the memory holds.
        const double share = static_cast<double>(memory_.pairingBytes) / needed;
        records = static_cast<std::uint64_t>(records * share) + 1;
        bytes = static_cast<std::uint64_t>(bytes * share);
    }
    held_.records.reserve(static_cast<std::size_t>(records));
    held_.bytes.reserve(static_cast<std::size_t>(bytes));
}

// The map is built after the pairing because findings_ gathers changes over all slices and rounds.
void DifferenceDiagnosis::finish() {
    if (!walkRuns_) {
        classifyHeld();
    } else {
        pairSpilled();
    }
    std::vector<QualityMapping>& map = result_.qualityMap;
    map.clear();
    // The index is from * 256 + to, so 18758 is 73 to 70. Going up through it yields the ascending
    // order that commonestQualityMap() depends on.
    for (std::size_t i = 0; i < findings_.qualityChanges.size(); ++i) {
        if (findings_.qualityChanges[i] > 0) {
            map.push_back({static_cast<unsigned char>(i / 256), static_cast<unsigned char>(i % 256),
                           findings_.qualityChanges[i]});
        }
    }
    result_.mateExchanges = findings_.mateExchanges;
}

// `alone` must be true only if all records that could still be counterparts were held together;
// otherwise missing would claim more than the pairing showed.
DifferenceClass DifferenceDiagnosis::classOfHeld(std::size_t i, bool alone) const {
    const DifferenceClass kind = held_.records[i].finalClass();
    // A record left unpaired beside others may have had its counterpart among those.
    return kind == DifferenceClass::missing && !alone ? DifferenceClass::unclassified : kind;
}

// The counterpart is a view into held_, so the result must be used or written out before held_ is
// cleared.
ClassedRecord DifferenceDiagnosis::classedHeld(std::size_t i, DifferenceClass kind) const {
    const DifferingRecord& record = held_.records[i];
    ClassedRecord classed;
    classed.kind = kind;
    if (classed.kind == DifferenceClass::trimmed) {
        classed.shorter = held_.bases(i).size() < held_.bases(record.counterpart).size();
        classed.start = record.trimmedStart;
        classed.end = record.trimmedEnd;
        // Where the ends cannot be told apart, the fewer bases go first, so that 5 and 2 is
        // tallied together with 2 and 5.
        if (!result_.endsAsSequenced && classed.start > classed.end) {
            std::swap(classed.start, classed.end);
        }
    }
    // These three classes are reported without a counterpart, and the index may be noCounterpart,
    // which must not be looked up.
    const bool shown = classed.kind != DifferenceClass::copies &&
                       classed.kind != DifferenceClass::missing &&
                       classed.kind != DifferenceClass::unclassified;
    if (shown) {
        classed.counterpart = held_.bases(record.counterpart);
    }
    return classed;
}

// Nothing was spilled, so the held records are the whole set and one left without a counterpart is
// truly missing.
void DifferenceDiagnosis::classifyHeld() {
    counterparts::pairCounterparts(held_, findings_);
    for (std::size_t i = 0; i < held_.records.size(); ++i) {
        const DifferingRecord& record = held_.records[i];
        conclude(held_.record(i), record.inFirst, record.inSecond,
                 classedHeld(i, classOfHeld(i, true)));
    }
    releaseHeld();
}

// Both reads of a trimmed pair come through here; counting the ends at the shorter alone keeps the
// pair from being counted twice.
void DifferenceDiagnosis::conclude(std::string_view record, std::uint64_t inFirst,
                                   std::uint64_t inSecond, const ClassedRecord& classed) {
    if (classed.kind == DifferenceClass::trimmed && classed.shorter) {
        ++result_.trimmedEnds[{classed.start, classed.end}];
    }
    tally(record, inFirst, inSecond, classed.kind, classed.counterpart);
}

void DifferenceDiagnosis::pairSpilled() {
    // The records still held are the tail of the walk; written out now, they make the runs
    // complete and in order.
    if (!held_.records.empty()) {
        spillHeld();
    }
    releaseHeld();
    spilled_.push_back(walkRuns_->finish());
    walkRuns_.reset();
    // Each round's notes, in the order of its input: the first round's input is the walk's
    // records, each later round's the records that the one before left, in the same order.
    std::vector<SortedRun> notes;
    const std::vector<RecordRuns>* input = &spilled_;
    Round left;
    left.records = spilledRecords_;
    left.bytes = spilledBytes_;
    // Ends when a round leaves nothing. The last round returns an empty `next`, so the loop stops
    // there even if records went unclassified.
    for (std::uint64_t number = 0; left.records > 0; ++number) {
        const bool last = fits(left.records, left.bytes) || number + 1 == mostRounds;
        RoundEnd end = pairRound(*input, left.records, left.bytes, number, last);
        notes.push_back(std::move(end.notes));
        // `input` may point into `left`, so `left` is replaced only once the round that read it
        // has returned.
        left = std::move(end.next);
        input = &left.input;
    }
    std::vector<std::unique_ptr<RunReader>> rounds;
    for (SortedRun& run : notes) {
        rounds.push_back(std::make_unique<RunReader>(std::move(run), memory_.tempDir));
    }
    // The walk's records are read once more, as they carry the original counts; later rounds saw
    // counts reduced by the copies already taken.
    RecordRunsReader walk(spilled_, memory_.tempDir);
    std::string_view record;
    std::string_view counts;
    while (walk.next(record, counts)) {
        std::uint64_t inFirst = 0;
        std::uint64_t inSecond = 0;
        readCounts(counts, inFirst, inSecond);
        // The class of the first counterparts found, unless the copies they left found none.
        std::optional<RoundNote> first;
        RoundNote last;
        // A record has a note in a round only if the rounds before passed it on, so the readers
        // advance just until it is settled. One left in round 0 and settled in round 1 takes a
        // note from each of these and none from round 2, which keeps every reader in step.
        for (std::size_t round = 0;; ++round) {
            std::string_view note;
            if (round == rounds.size() || !rounds[round]->next(note)) {
                throw fileError("damaged sorted reads in ", quoted(memory_.tempDir),
                                ": the differing reads' pairing ends before them");
            }
            last = noteFrom(note);
            if (last.partlyPaired && !first) {
                first = last;
            } else if (!last.left && !last.partlyPaired) {
                break;
            }
        }
        // Partly paired as names and then settled as trimmed, a record counts as names; settled as
        // copies, it counts as copies. The first note's view still holds, as its reader moves on
        // only with the next record.
        conclude(record, inFirst, inSecond,
                 first && last.classed.kind != DifferenceClass::copies ? first->classed
                                                                       : last.classed);
    }
    spilled_.clear();
}

// The last round pairs its input as one group and leaves nothing over. An earlier round splits the
// input into groups, pairs each, then rereads the input to bring the groups' notes back into one
// sequence.
DifferenceDiagnosis::RoundEnd DifferenceDiagnosis::pairRound(const std::vector<RecordRuns>& input,
                                                             std::uint64_t records,
                                                             std::uint64_t bytes,
                                                             std::uint64_t number, bool last) {
    RunWriter notes(memory_.tempDir, recordRunBlockBytes);
    RoundEnd end;
    if (last) {
        pairGroup(input, records, bytes, true, notes);
        end.notes = notes.finish();
        return end;
    }
    // Groups of about the memory each, beside one more for their uneven sizes; a group that
    // does not fit is paired in slices, and what they leave goes to the next round.
    const std::uint64_t needed = bytes + records * perRecordBytes;
    // Records needing 2.5 times the memory give 2 + 2 = 4 groups. The minimum of 1 guards against
    // dividing by a share of zero.
    const std::size_t groups = static_cast<std::size_t>(std::min<std::uint64_t>(
        mostGroups, needed / std::max<std::uint64_t>(1, memory_.pairingBytes) + 2));
    // Used to split the input and again to find each record's note, so it must give the same group
    // both times within a round.
    const auto groupOf = [&](std::string_view record) {
        return static_cast<std::size_t>(
            counterparts::groupKey(splitRecord(record, held_.fields).bases, number) % groups);
    };
    std::vector<std::vector<RecordRuns>> grouped(groups);
    std::vector<std::uint64_t> groupRecords(groups, 0);
    std::vector<std::uint64_t> groupBytes(groups, 0);
    {
        // The block ends the writers and the reader before the groups are paired, so their buffers
        // do not stand beside the pairing's memory.
        std::vector<std::unique_ptr<RecordRunsWriter>> writers;
        for (std::size_t g = 0; g < groups; ++g) {
            writers.push_back(std::make_unique<RecordRunsWriter>(memory_.tempDir, held_.fields));
        }
        RecordRunsReader reader(input, memory_.tempDir);
        std::string_view record;
        std::string_view counts;
        while (reader.next(record, counts)) {
            const std::size_t g = groupOf(record);
            writers[g]->append(record, counts);
            ++groupRecords[g];
            groupBytes[g] += record.size();
        }
        for (std::size_t g = 0; g < groups; ++g) {
            grouped[g].push_back(writers[g]->finish());
        }
    }
    std::vector<std::unique_ptr<RunReader>> groupNotes;
    for (std::size_t g = 0; g < groups; ++g) {
        RunWriter writer(memory_.tempDir, recordRunBlockBytes);
        pairGroup(grouped[g], groupRecords[g], groupBytes[g], false, writer);
        grouped[g].clear();
        groupNotes.push_back(std::make_unique<RunReader>(writer.finish(), memory_.tempDir));
    }
    // The notes back in the input's order, and the records left for the next round in it too.
    RecordRunsWriter left(memory_.tempDir, held_.fields);
    RecordRunsReader again(input, memory_.tempDir);
    std::string_view record;
    std::string_view counts;
    std::string leftCounts;
    while (again.next(record, counts)) {
        std::string_view note;
        if (!groupNotes[groupOf(record)]->next(note)) {
            throw fileError("damaged sorted reads in ", quoted(memory_.tempDir),
                            ": a group's pairing ends before its reads");
        }
        notes.append(note);
        // A record left whole has `taken` at 0 and goes on with its counts as they are. With
        // counts of 5 and 1 and 2 copies taken, it goes on as 3 and 1, so the next round looks for
        // the 2 still over.
        const RoundNote read = noteFrom(note);
        if (read.left || read.partlyPaired) {
            // The next round pairs the copies that no counterpart took.
            std::uint64_t inFirst = 0;
            std::uint64_t inSecond = 0;
            readCounts(counts, inFirst, inSecond);
            (inFirst > inSecond ? inFirst : inSecond) -= read.taken;
            leftCounts.clear();
            appendCounts(leftCounts, inFirst, inSecond);
            left.append(record, leftCounts);
            ++end.next.records;
            end.next.bytes += record.size();
        }
    }
    end.next.input.push_back(left.finish());
    end.notes = notes.finish();
    return end;
}

// Writes one note for each record, in the group's order, whatever the slices. Records in different
// slices cannot meet here; unless this is the last round, those without a counterpart go on to the
// next.
void DifferenceDiagnosis::pairGroup(const std::vector<RecordRuns>& group, std::uint64_t records,
                                    std::uint64_t bytes, bool last, RunWriter& notes) {
    // Only where the last round holds all the records left at once is one without a
    // counterpart missing.
    const bool alone = last && fits(records, bytes);
    reserveFor(records, bytes);
    std::string note;
    const auto pairSlice = [&] {
        counterparts::pairCounterparts(held_, findings_);
        for (std::size_t i = 0; i < held_.records.size(); ++i) {
            note.clear();
            const DifferingRecord& held = held_.records[i];
            const DifferenceClass kind = classOfHeld(i, alone);
            // With no round to follow, even a record with copies still open must get its final
            // class, so the notes of this round have neither leftUnpaired nor `partly`.
            if (last) {
                appendClassed(note, classedHeld(i, kind));
            } else if (held.counterpart == DifferingRecord::noCounterpart) {
                note += static_cast<char>(leftUnpaired);
            } else if (held.open()) {
                // Counterparts took some of the record's copies: the next round may find
                // counterparts for the rest, without which a record in both files is copies.
                appendClassed(note, classedHeld(i, held.kind), held.taken);
            } else {
                appendClassed(note, classedHeld(i, kind));
            }
            notes.append(note);
        }
        // Cleared only after the notes are written, since the counterparts in them are read out of
        // held_.
        held_.clear();
    };
    RecordRunsReader reader(group, memory_.tempDir);
    std::string_view record;
    std::string_view counts;
    while (reader.next(record, counts)) {
        // A slice ends where the next record would not fit, nor its reserved buffers hold it.
        const bool full = !fits(held_.records.size() + 1, held_.bytes.size() + record.size()) ||
                          held_.records.size() == held_.records.capacity() ||
                          held_.bytes.size() + record.size() > held_.bytes.capacity() ||
                          held_.records.size() + 1 == DifferingRecord::noCounterpart;
        // An empty slice takes the record even if it is too large by itself; otherwise the loop
        // would pair empty slices without getting on.
        if (full && !held_.records.empty()) {
            pairSlice();
        }
        std::uint64_t inFirst = 0;
        std::uint64_t inSecond = 0;
        readCounts(counts, inFirst, inSecond);
        hold(record, inFirst, inSecond);
    }
    if (!held_.records.empty()) {
        pairSlice();
    }
    releaseHeld();
}

// Reached in the walk's order whether or not records were spilled, so the example is the first of
// its class and the listing gets the records in that order.
void DifferenceDiagnosis::tally(std::string_view record, std::uint64_t inFirst,
                                std::uint64_t inSecond, DifferenceClass kind,
                                std::string_view counterpart) {
    ClassTally& tally = result_.classes[static_cast<std::size_t>(kind)];
    ++tally.reads;
    if (kind == DifferenceClass::missing) {
        // A missing record is in one file only, so a count above zero in file 1 settles the side.
        ++result_.missingOnlyIn[inFirst > 0 ? 0 : 1];
    }
    tally.copies += copiesOf(inFirst, inSecond);
    // The example copies its strings, because the views passed in do not outlive the held records
    // or the readers' notes.
    if (!tally.exampled) {
        tally.exampled = true;
        tally.example = {std::string(splitRecord(record, held_.fields).bases),
                         std::string(counterpart), inFirst, inSecond};
    }
    if (listing_ != nullptr) {
        listing_->add(record, inFirst, inSecond, kind, counterpart);
    }
}
