#include "answer/ReadSetComparison.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "answer/DiagnosisReport.hpp"
#include "answer/DifferenceDiagnosis.hpp"
#include "answer/DifferenceListing.hpp"
#include "answer/EscapedRead.hpp"
#include "answer/ReadGroupCounts.hpp"
#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReadsInStep.hpp"
#include "readset/HeldReadsStretches.hpp"

namespace {

void writeRead(std::ostream& report, std::string_view read, bool escapeControlBytes) {
    if (!escapeControlBytes) {
        report.write(read.data(), static_cast<std::streamsize>(read.size()));
        return;
    }
    std::string shown;
    shown.reserve(read.size());
    appendEscapedRead(shown, read, ReadEscapes::controlBytes);
    report << shown;
}

// A position in a sorted stream, taken a batch at a time.
class BatchCursor {
public:
    explicit BatchCursor(SortedReadStream& reads) : reads_(reads) {}

    // True when there is a read at the cursor.
    bool available() {
        if (next_ == batch_.size()) {
            next_ = 0;
            if (!reads_.fill(batch_, batchBytes)) {
                return false;
            }
        }
        return true;
    }
    std::string_view read() const { return batch_.read(next_); }
    std::string_view read(std::size_t ahead) const { return batch_.read(next_ + ahead); }
    // Reads left in the batch at hand.
    std::size_t left() const { return batch_.size() - next_; }
    void skip(std::size_t reads) { next_ += reads; }

    // The bytes of the next `reads` reads, with the lengths of all but the last one equal to
    // those of `other`'s next reads when they agree.
    friend std::size_t identicalReads(const BatchCursor& a, const BatchCursor& b,
                                      std::size_t reads) {
        const ReadBatch& x = a.batch_;
        const ReadBatch& y = b.batch_;
        const std::size_t i = a.next_;
        const std::size_t j = b.next_;
        const std::size_t xBase = i == 0 ? 0 : x.ends[i - 1];
        const std::size_t yBase = j == 0 ? 0 : y.ends[j - 1];
        bool same = true;
        for (std::size_t k = 0; k < reads && same; ++k) {
            same = x.ends[i + k] - xBase == y.ends[j + k] - yBase;
        }
        // A stretch of empty reads has no bytes to compare (nor, perhaps, a buffer).
        const std::size_t bytes = x.ends[i + reads - 1] - xBase;
        if (same && (bytes == 0 ||
                     std::memcmp(x.bytes.data() + xBase, y.bytes.data() + yBase, bytes) == 0)) {
            return reads;
        }
        std::size_t k = 0;
        while (k < reads && x.read(i + k) == y.read(j + k)) {
            ++k;
        }
        return k;
    }

private:
    static constexpr std::size_t batchBytes = std::size_t(1) << 20;

    SortedReadStream& reads_;
    ReadBatch batch_;
    std::size_t next_ = 0;
};

// A stretch of held reads, taken a read at a time, where the walk joins them in place.
class HeldCursor {
public:
    HeldCursor(const HeldReads& held, std::size_t first, std::size_t end)
        : held_(held), next_(first), end_(end) {}

    bool available() const { return next_ < end_; }
    // The read at the cursor, gathered once however often it is asked for.
    std::string_view read() {
        if (gathered_ != next_) {
            shown_ = held_.read(next_, buffer_);
            gathered_ = next_;
        }
        return shown_;
    }
    void skip(std::size_t reads) { next_ += reads; }

    const HeldReads& held() const { return held_; }
    std::size_t next() const { return next_; }
    // Reads left in the stretch.
    std::size_t left() const { return end_ - next_; }

private:
    const HeldReads& held_;
    std::size_t next_;
    std::size_t end_;
    std::size_t gathered_ = SIZE_MAX;
    std::string buffer_;
    std::string_view shown_;
};

// A read and a number of its copies.
struct ReadCount {
    std::string read;
    std::uint64_t count = 0;
};

// Takes the copies of the read at the cursor, after those of `carried` that came before, and
// counts those taken from the cursor as reads of file `side` (0 or 1) where read groups are
// tallied.
template <typename Cursor>
bool takeGroup(Cursor& cursor, const ReadCount& carried, ReadCount& group, ReadGroupTally* tally,
               int side) {
    if (carried.count > 0) {
        group = carried;
    } else if (cursor.available()) {
        group.read.assign(cursor.read().data(), cursor.read().size());
        group.count = 0;
    } else {
        return false;
    }
    const std::uint64_t before = group.count;
    while (cursor.available() && cursor.read() == std::string_view(group.read)) {
        ++group.count;
        cursor.skip(1);
    }
    if (tally != nullptr && group.count > before) {
        const std::uint64_t taken = group.count - before;
        tally->addReads(group.read, side == 0 ? taken : 0, side == 0 ? 0 : taken);
    }
    return true;
}

// Notes `final`, the last read of a stretch of `reads` reads that both streams share, with its
// `copies` at the end of the stretch.
void noteShared(std::string_view final, std::size_t copies, std::size_t reads, ReadCount& last) {
    if (copies == reads && last.count > 0 && std::string_view(last.read) == final) {
        last.count += copies;
    } else {
        last.read.assign(final.data(), final.size());
        last.count = copies;
    }
}

// Notes the last read of a stretch of `reads` reads at the cursor, and its copies at the end of
// the stretch, that both streams share.
void noteSharedStretch(const BatchCursor& cursor, std::size_t reads, ReadCount& last) {
    const std::string_view final = cursor.read(reads - 1);
    std::size_t copies = 1;
    while (copies < reads && cursor.read(reads - 1 - copies) == final) {
        ++copies;
    }
    noteShared(final, copies, reads, last);
}

// Passes both cursors over the reads they share one for one, up to the first that differ or
// the end of either stream, noting the last of them in `shared`; returns how many. The reads
// are compared a batch at a time, one comparison of bytes a stretch.
std::uint64_t passInStep(BatchCursor& a, BatchCursor& b, ReadCount& shared, ReadGroupTally* tally) {
    std::uint64_t passed = 0;
    while (a.available() && b.available()) {
        const std::size_t window = std::min(a.left(), b.left());
        const std::size_t same = identicalReads(a, b, window);
        if (same > 0) {
            noteSharedStretch(a, same, shared);
            for (std::size_t k = 0; tally != nullptr && k < same; ++k) {
                tally->addReads(a.read(k), 1, 1);
            }
            a.skip(same);
            b.skip(same);
            passed += same;
        }
        if (same < window) {
            break;
        }
    }
    return passed;
}

// Passes both cursors over the held reads they share one for one, compared where they are
// held, up to the first that differ or the end of either stretch, noting the last of them in
// `shared`; returns how many.
std::uint64_t passInStep(HeldCursor& a, HeldCursor& b, ReadCount& shared, ReadGroupTally* tally) {
    const HeldReads& x = a.held();
    const std::size_t first = a.next();
    const std::size_t same =
        sameReadsInOrder(x, first, b.held(), b.next(), std::min(a.left(), b.left()));
    if (same > 0) {
        std::string buffer;
        const std::size_t last = first + same - 1;
        noteShared(x.read(last, buffer), copiesEndingAt(x, first, last), same, shared);
        for (std::size_t k = 0; tally != nullptr && k < same; ++k) {
            tally->addReads(x.read(first + k, buffer), 1, 1);
        }
        a.skip(same);
        b.skip(same);
    }
    return same;
}

// From reads that differ, or the edge of a stretch, to the end of both cursors: the reads are
// taken a distinct read at a time and joined until both are in step again, and passed in step
// from there, each read whose counts differ given to `note(record, inFirst, inSecond)` in order.
template <typename Cursor, typename Note>
void joinToTheEnd(Cursor& a, Cursor& b, ReadCount& shared, RecordFields fields,
                  ReadGroupTally* tally, Note note) {
    for (;;) {
        ReadCount groupA;
        ReadCount groupB;
        bool haveA = takeGroup(a, shared, groupA, tally, 0);
        bool haveB = takeGroup(b, shared, groupB, tally, 1);
        shared = ReadCount();
        for (;;) {
            const int order = !haveA ? 1
                              : !haveB
                                  ? -1
                                  : canonical::compareRecords(groupA.read, groupB.read, fields);
            const std::uint64_t countA = order <= 0 ? groupA.count : 0;
            const std::uint64_t countB = order >= 0 ? groupB.count : 0;
            if (countA != countB) {
                note(order <= 0 ? groupA.read : groupB.read, countA, countB);
            }
            if (order == 0 && a.available() && b.available() && a.read() == b.read()) {
                break; // in step again
            }
            if (order <= 0) {
                haveA = takeGroup(a, shared, groupA, tally, 0);
            }
            if (order >= 0) {
                haveB = takeGroup(b, shared, groupB, tally, 1);
            }
            if (!haveA && !haveB) {
                return;
            }
        }
        passInStep(a, b, shared, tally);
        if (!a.available() && !b.available()) {
            return;
        }
    }
}

// On a terminal a read longer than this is shown by its first and last bytes and its length.
constexpr std::size_t longestReadShownWhole = 200;
constexpr std::size_t shownLeadingBytes = 100;
constexpr std::size_t shownTrailingBytes = 20;

void writeShownRead(const ComparisonOutput& output, std::string_view read, const char* unit) {
    if (!output.terminal || read.size() <= longestReadShownWhole) {
        writeRead(output.report, read, output.terminal);
        return;
    }
    writeRead(output.report, read.substr(0, shownLeadingBytes), true);
    output.report << "\u2026";
    writeRead(output.report, read.substr(read.size() - shownTrailingBytes), true);
    output.report << " (" << read.size() << " " << unit << ")";
}

// The fields of a record's annotation, in the order the record carries them: "name r1, mate 1,
// RG lane1, BC Z:ACGT". A name, a read group and a tag's value are escaped as reads are.
void writeShownFields(const ComparisonOutput& output, std::string_view record) {
    const RecordFields& fields = output.fields;
    const annotation::Fields shown = annotation::readFields(record, fields);
    const char* separator = "";
    auto field = [&](const char* name, bool present, std::string_view value) {
        output.report << separator << (present ? "" : "no ") << name;
        if (present) {
            output.report << " ";
            writeRead(output.report, value, output.terminal);
        }
        separator = ", ";
    };
    if (fields.names) {
        field("name", true, shown.name);
        const char mate = static_cast<char>('0' + shown.mate);
        field("mate", shown.mate != 0, std::string_view(&mate, 1));
    }
    if (fields.readGroups) {
        field("RG", shown.hasReadGroup, shown.readGroup);
    }
    // Of a long list of tags, most are absent: only those the record has are shown.
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        if (!shown.tags[i].empty()) {
            const std::string tag(fields.tags[i].begin(), fields.tags[i].end());
            field(tag.c_str(), true, shown.tags[i]);
        }
    }
    if (*separator == '\0') {
        output.report << "no tags"; // tags alone compared, and this record has none of them
    }
}

// A read, or a record as its bases, its qualities after a space and its fields after that.
void writeShownRecord(const ComparisonOutput& output, std::string_view record) {
    const RecordParts parts = splitRecord(record, output.fields);
    writeShownRead(output, parts.bases, "bases");
    if (output.fields.qualities) {
        output.report << " ";
        writeShownRead(output, parts.qualities, "qualities");
    }
    if (output.fields.annotated()) {
        output.report << " (";
        writeShownFields(output, parts.annotation);
        output.report << ")";
    }
}

std::size_t firstDifferingByte(std::string_view first, std::string_view second) {
    const std::size_t common = std::min(first.size(), second.size());
    return static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + common, second.begin()).first - first.begin());
}

void reportFirstDifference(const ComparisonOutput& output, std::uint64_t position,
                           std::string_view first, std::string_view second) {
    output.report << "files first differed at read " << position << "\n";
    output.report << "file 1 had: ";
    writeShownRecord(output, first);
    output.report << "\n";
    output.report << "file 2 had: ";
    writeShownRecord(output, second);
    output.report << "\n";
    const RecordParts a = splitRecord(first, output.fields);
    const RecordParts b = splitRecord(second, output.fields);
    const std::size_t longest = std::max(a.bases.size(), b.bases.size());
    if (!output.terminal || longest <= longestReadShownWhole) {
        return;
    }
    // Records that differ in their fields alone show them whole.
    if (a.bases != b.bases) {
        output.report << "reads first differed at byte " << firstDifferingByte(a.bases, b.bases)
                      << "\n";
    } else if (a.qualities != b.qualities) {
        output.report << "qualities first differed at byte "
                      << firstDifferingByte(a.qualities, b.qualities) << "\n";
    }
}

FirstDifference firstDifference(std::uint64_t position, std::string_view first,
                                std::string_view second, const ComparisonOutput& output) {
    const RecordParts a = splitRecord(first, output.fields);
    const RecordParts b = splitRecord(second, output.fields);
    return FirstDifference{position,
                           std::string(a.bases),
                           std::string(b.bases),
                           std::string(a.qualities),
                           std::string(b.qualities),
                           std::string(a.annotation),
                           std::string(b.annotation)};
}

// The diagnosis lists each record once it has classed it.
void noteDifference(const ComparisonOutput& output, std::string_view record, std::uint64_t inFirst,
                    std::uint64_t inSecond) {
    if (output.diagnosis != nullptr) {
        output.diagnosis->add(record, inFirst, inSecond);
    } else if (output.listing != nullptr) {
        output.listing->add(record, inFirst, inSecond);
    }
    if (output.readGroups != nullptr) {
        output.readGroups->addDifference(record, inFirst, inSecond);
    }
}

void reportFirst(const ComparisonOutput& output, std::uint64_t position, std::string_view first,
                 std::string_view second) {
    reportFirstDifference(output, position, first, second);
    if (output.firstDifference != nullptr) {
        *output.firstDifference = firstDifference(position, first, second, output);
    }
}

// The walk to the end of both read sets goes on when any of these wants it.
bool walksToTheEnd(const ComparisonOutput& output) {
    return output.listing != nullptr || output.readGroups != nullptr || output.diagnosis != nullptr;
}

// The walk where either stream gives its reads a batch at a time: both in step while their reads
// agree, and from the first that differ, with a listing, joined to the end.
void walkBatches(ReadSetStream first, ReadSetStream second, const ComparisonOutput& output,
                 bool& reported) {
    BatchCursor a(first.reads);
    BatchCursor b(second.reads);
    ReadCount shared; // the last read of the stretch both share, with its copies there
    const std::uint64_t position = passInStep(a, b, shared, output.readGroups);
    if (!a.available() && !b.available()) {
        return;
    }
    if (!reported) {
        reported = true;
        reportFirst(output, position, a.read(), b.read());
    }
    if (walksToTheEnd(output)) {
        joinToTheEnd(
            a, b, shared, output.fields, output.readGroups,
            [&output](std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond) {
                noteDifference(output, record, inFirst, inSecond);
            });
    }
}

// Bytes of either file's reads joined on one task, at most about: enough that a task outweighs
// its scheduling, and few enough that the records of the stretches in flight, all of which may
// differ, take no more than a walk's batches.
constexpr std::size_t stretchBytes = std::size_t(256) << 10;

std::size_t readsPerStretch(const HeldReads& x, const HeldReads& y) {
    auto average = [](const HeldReads& held) {
        return held.count() == 0 ? 1 : std::max<std::size_t>(1, held.readBytes() / held.count());
    };
    return std::clamp<std::size_t>(stretchBytes / std::max(average(x), average(y)), 1,
                                   heldReadsPerTask);
}

// What the join of a stretch found: its lines of the listing, or, for the diagnosis, which
// classes them once the walk is over, the records whose counts differ, in order; and the read
// groups of its reads and their differences where they are tallied.
struct StretchFindings {
    struct Noted {
        std::size_t end; // of the record in `records`
        std::uint64_t inFirst;
        std::uint64_t inSecond;
    };
    ListingLines lines;
    std::string records;
    std::vector<Noted> noted;
    std::optional<ReadGroupTally> readGroups;
};

StretchFindings joinStretch(const HeldReads& x, const HeldReads& y, StretchEdge from,
                            StretchEdge to, const ComparisonOutput& output) {
    StretchFindings found;
    if (output.readGroups != nullptr) {
        found.readGroups.emplace(output.fields);
    }
    HeldCursor a(x, from.x, to.x);
    HeldCursor b(y, from.y, to.y);
    ReadCount shared;
    joinToTheEnd(a, b, shared, output.fields, found.readGroups ? &*found.readGroups : nullptr,
                 [&](std::string_view record, std::uint64_t inFirst, std::uint64_t inSecond) {
                     if (found.readGroups) {
                         found.readGroups->addDifference(record, inFirst, inSecond);
                     }
                     if (output.diagnosis != nullptr) {
                         found.records.append(record.data(), record.size());
                         found.noted.push_back({found.records.size(), inFirst, inSecond});
                     } else if (output.listing != nullptr) {
                         output.listing->writeLine(found.lines, record, inFirst, inSecond);
                     }
                 });
    return found;
}

void noteFindings(const ComparisonOutput& output, const StretchFindings& found) {
    const std::string_view records(found.records);
    std::size_t begin = 0;
    for (const StretchFindings::Noted& noted : found.noted) {
        output.diagnosis->add(records.substr(begin, noted.end - begin), noted.inFirst,
                              noted.inSecond);
        begin = noted.end;
    }
    if (output.listing != nullptr && output.diagnosis == nullptr) {
        output.listing->addLines(found.lines);
    }
    if (found.readGroups) {
        output.readGroups->add(*found.readGroups);
    }
}

// Joins the held reads of `x` from `xFirst` on and those of `y` from `yFirst` on, the first
// copies of one read: in stretches on all cores, whose findings are noted in their order as they
// come, a few stretches ahead at most.
void joinHeld(const HeldReads& x, std::size_t xFirst, const HeldReads& y, std::size_t yFirst,
              const ComparisonOutput& output) {
    const std::vector<StretchEdge> edges =
        stretchEdges(x, xFirst, y, yFirst, readsPerStretch(x, y), output.fields);
    const auto inFlight = static_cast<std::size_t>(2 * tbb::this_task_arena::max_concurrency());
    // The findings of the stretches in flight, a slot each: a stretch takes its slot only once the
    // one before in that slot has been noted and given back its token. The pipeline hands on the
    // stretches' numbers alone, since what it holds of a stretch in flight is not freed when a
    // failure (a listing that cannot be written) cancels it.
    std::vector<StretchFindings> slots(inFlight);
    std::size_t next = 0;
    tbb::parallel_pipeline(inFlight,
                           tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                               [&](tbb::flow_control& control) {
                                                                   if (next + 1 >= edges.size()) {
                                                                       control.stop();
                                                                       return std::size_t(0);
                                                                   }
                                                                   return next++;
                                                               }) &
                               tbb::make_filter<std::size_t, std::size_t>(
                                   tbb::filter_mode::parallel,
                                   [&](std::size_t k) {
                                       slots[k % inFlight] =
                                           joinStretch(x, y, edges[k], edges[k + 1], output);
                                       return k;
                                   }) &
                               tbb::make_filter<std::size_t, void>(
                                   tbb::filter_mode::serial_in_order, [&](std::size_t k) {
                                       StretchFindings& found = slots[k % inFlight];
                                       noteFindings(output, found);
                                       found = StretchFindings();
                                   }));
}

// The walk where both streams give held reads: all compared in step at once, in place, on all
// cores; from the first that differ, with a listing, the rest joined in stretches, in place too.
void walkHeld(ReadSetStream first, ReadSetStream second, HeldAhead x, HeldAhead y,
              const ComparisonOutput& output, bool& reported) {
    const HeldReads& heldX = *x.held;
    const HeldReads& heldY = *y.held;
    const std::size_t inX = heldX.count() - x.first;
    const std::size_t inY = heldY.count() - y.first;
    const std::size_t same = sameReadsInStep(heldX, x.first, heldY, y.first, std::min(inX, inY));
    const bool differ = same != inX || same != inY;
    if (differ && !reported) {
        reported = true;
        if (same < std::min(inX, inY)) {
            std::string a;
            std::string b;
            reportFirst(output, same, heldX.read(x.first + same, a), heldY.read(y.first + same, b));
        } else {
            reportReadCounts(output.report, inX, inY);
        }
    }
    if (!walksToTheEnd(output)) {
        return;
    }
    // The join starts at the first copy of the read at the first difference, whose copies before
    // it the sets share.
    const std::size_t start =
        differ && same > 0 ? same - copiesEndingAt(heldX, x.first, x.first + same - 1) : same;
    if (output.readGroups != nullptr) {
        output.readGroups->addShared(heldX, x.first, start);
    }
    if (differ) {
        joinHeld(heldX, x.first + start, heldY, y.first + start, output);
    }
    first.reads.skip(inX);
    second.reads.skip(inY);
}

// What the walk ends with: the listing and the diagnosis finished, and their lines of the report.
int finishWalk(const ComparisonOutput& output, bool reported) {
    if (output.diagnosis != nullptr) {
        output.diagnosis->finish();
    }
    if (output.listing != nullptr) {
        output.listing->finish();
        if (reported) {
            output.report << "file 1 has " << output.listing->onlyInFirst()
                          << " reads that file 2 lacks\n"
                          << "file 2 has " << output.listing->onlyInSecond()
                          << " reads that file 1 lacks\n";
        }
    }
    if (output.diagnosis != nullptr && reported) {
        reportDiagnosis(output.report, output.diagnosis->result());
    }
    return reported ? 1 : 0;
}

} // namespace

void reportReadCounts(std::ostream& report, std::uint64_t first, std::uint64_t second) {
    report << "files have a different number of reads\n"
           << "file 1 has " << first << " reads\n"
           << "file 2 has " << second << " reads\n";
}

int compareReadSets(ReadSetStream first, ReadSetStream second, const ComparisonOutput& output) {
    bool reported = false;
    if (first.count != second.count) {
        reportReadCounts(output.report, first.count, second.count);
        if (!walksToTheEnd(output)) {
            return 1;
        }
        reported = true;
    }
    const HeldAhead x = first.reads.heldAhead();
    const HeldAhead y = second.reads.heldAhead();
    if (x.held != nullptr && y.held != nullptr) {
        walkHeld(first, second, x, y, output, reported);
    } else {
        walkBatches(first, second, output, reported);
    }
    if (!walksToTheEnd(output)) {
        return reported ? 1 : 0;
    }
    return finishWalk(output, reported);
}
