// What the outputs show of records that carry names, mates, read groups and tags: the report of
// the first difference, the listing's columns, and the counts of each read group that the walk
// tallies, against counts worked out from the records directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <unistd.h>

#include "VectorReadSets.hpp"
#include "answer/DifferenceListing.hpp"
#include "answer/ReadGroupCounts.hpp"
#include "answer/ReadSetComparison.hpp"
#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReads.hpp"
#include "readset/HeldReadsCursor.hpp"

namespace {

// The tags keep the order of the list, and that order is the one in which heldRecord writes them
// and the listing shows its columns. Each string gives its first two characters, and the list must
// be no longer than fields.tags has room for.
RecordFields fieldsWith(bool qualities, bool names, bool readGroups,
                        const std::vector<std::string>& tags) {
    RecordFields fields;
    fields.qualities = qualities;
    fields.names = names;
    fields.readGroups = readGroups;
    for (const std::string& tag : tags) {
        fields.tags[fields.tagCount++] = {tag[0], tag[1]};
    }
    return fields;
}

// A record's fields as the readers take them; only those of the record's fields are written.
struct Record {
    std::string bases;
    std::string qualities; // with qualities
    std::string name;
    // Mate 0 is shown in the report as "no mate" and in the listing as an empty cell.
    int mate = 0;
    // An absent read group differs from one whose name is empty: heldRecord writes the first with
    // appendAbsent and the second with appendText.
    std::optional<std::string> readGroup = std::nullopt;
    std::vector<std::optional<std::string>> tags = {}; // "T:VALUE" of each tag of the fields
};

// Builds the byte string that the comparison takes as one record: the bases, the qualities if
// asked for, then the annotation and its length at the very end. Within the annotation the order
// is name with mate, read group, then tags, which is the order that readFields has to find them
// in.
std::string heldRecord(const Record& record, const RecordFields& fields) {
    std::string annotation;
    if (fields.names) {
        annotation::appendName(annotation, record.name, record.mate);
    }
    if (fields.readGroups) {
        // A missing group is written as absent rather than skipped, so that what follows it can
        // still be told apart by position.
        record.readGroup ? annotation::appendText(annotation, *record.readGroup)
                         : annotation::appendAbsent(annotation);
    }
    // The loop runs over the tags of the fields and not over those of the record. A record with a
    // shorter list, even an empty one, therefore gets an absent mark for each tag it does not
    // give.
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        const bool present = i < record.tags.size() && record.tags[i];
        present ? annotation::appendText(annotation, *record.tags[i])
                : annotation::appendAbsent(annotation);
    }
    std::string held = record.bases + (fields.qualities ? record.qualities : std::string());
    // Without names, read groups or tags nothing follows the bases and qualities, not even a
    // length.
    if (fields.annotated()) {
        // Zero bytes make room for the length first, and the next line overwrites them in place.
        // The length counts the annotation alone, without its own four bytes.
        held += annotation + std::string(RecordFields::annotationLengthBytes, '\0');
        writeAnnotationLength(annotation.size(), &held[held.size() - 4]);
    }
    return held;
}

// Puts records into the order of canonical::recordLess, under the same fields they were built
// with, since the walk reads both sides as sorted streams. Copies stay in the list and count as
// separate reads.
std::vector<std::string> sortedRecords(const std::vector<Record>& records,
                                       const RecordFields& fields) {
    std::vector<std::string> held;
    for (const Record& record : records) {
        held.push_back(heldRecord(record, fields));
    }
    std::sort(held.begin(), held.end(), [&fields](const std::string& a, const std::string& b) {
        return canonical::recordLess(a, b, fields);
    });
    return held;
}

// Reads the whole file as bytes. An empty file and one that cannot be opened both give an empty
// string.
std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// What one comparison leaves behind: the value compareReadSets returned (0 where the sets agree
// and 1 where they differ, in these tests), the text of the report, the content of the listing's
// file, and the first difference, which is empty unless the walk fills it in.
struct Walked {
    int status = 0;
    std::string report;
    std::string table;
    std::optional<FirstDifference> first;
};

// Compares two lists, which must already be in the order of recordLess, and gathers all that the
// comparison puts out. The listing goes through a temporary file that is read back and removed
// before returning.
Walked walk(const std::vector<std::string>& first, const std::vector<std::string>& second,
            const RecordFields& fields, bool terminal = false) {
    // This has to be a writable array, as mkstemp replaces the X's with the name it chose.
    char pattern[] = "/tmp/cc-record-outputs-XXXXXX";
    // Only the name is wanted here: DifferenceListing is given the path, so the descriptor is
    // closed at once.
    const int fd = mkstemp(pattern);
    if (fd >= 0) {
        ::close(fd);
    }
    Walked walked;
    std::ostringstream report;
    {
        // The inner block ends the life of the listing before fileContent reads its file. Reading
        // inside the block could miss rows that had not reached the file yet.
        DifferenceListing listing(pattern, fields);
        VectorReads a(first);
        VectorReads b(second);
        walked.status =
            compareReadSets({first.size(), a}, {second.size(), b},
                            ComparisonOutput{report, terminal, &listing, &walked.first, fields});
    }
    walked.report = report.str();
    walked.table = fileContent(pattern);
    ::unlink(pattern);
    return walked;
}

// The first line of each file's record in the report: what follows "file N had: ".
std::vector<std::string> shownRecords(const std::string& report) {
    std::vector<std::string> shown;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string start : {"file 1 had: ", "file 2 had: "}) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a test for a prefix.
            if (line.rfind(start, 0) == 0) {
                shown.push_back(line.substr(start.size()));
            }
        }
    }
    return shown;
}

// Each case compares one record with one other, so the first difference can only lie between these
// two. The shown texts are checked together with the record kept in walked.first.
TEST(RecordOutputs, TheReportShowsEachFieldOfBothRecords) {
    struct Case {
        const char* what;
        RecordFields fields;
        Record first;
        Record second;
        std::string firstShown;
        std::string secondShown;
    };
    const RecordFields names = fieldsWith(false, true, false, {});
    const RecordFields all = fieldsWith(true, true, true, {"BC", "RX"});
    // An absent read group shows as "no RG", but an absent tag is left out, and "no tags" appears
    // only where none is present. So the last case shows BC alone for the first record, while the
    // fourth shows "no tags" for the second.
    const std::vector<Case> cases = {
        {"names",
         names,
         {"ACGT", "", "r1", 1},
         {"ACGT", "", "r1", 2},
         "ACGT (name r1, mate 1)",
         "ACGT (name r1, mate 2)"},
        {"no mate",
         names,
         {"ACGT", "", "r1", 0},
         {"ACGT", "", "r2", 0},
         "ACGT (name r1, no mate)",
         "ACGT (name r2, no mate)"},
        {"a read group only",
         fieldsWith(false, false, true, {}),
         {"AC", "", "", 0, "lane1"},
         {"AC", "", "", 0, std::nullopt},
         "AC (RG lane1)",
         "AC (no RG)"},
        {"a tag only",
         fieldsWith(false, false, false, {"BC"}),
         {"AC", "", "", 0, std::nullopt, {"Z:AAT"}},
         {"AC", "", "", 0, std::nullopt, {}},
         "AC (BC Z:AAT)",
         "AC (no tags)"},
        {"every field, with qualities",
         all,
         {"ACGT", "IIII", "r7", 2, "g", {"Z:TT", std::nullopt}},
         {"ACGT", "IIII", "r7", 2, "g", {"Z:TT", "Z:GA"}},
         "ACGT IIII (name r7, mate 2, RG g, BC Z:TT)",
         "ACGT IIII (name r7, mate 2, RG g, BC Z:TT, RX Z:GA)"},
    };
    for (const Case& c : cases) {
        const Walked walked =
            walk({heldRecord(c.first, c.fields)}, {heldRecord(c.second, c.fields)}, c.fields);
        EXPECT_EQ(walked.status, 1) << c.what;
        const std::vector<std::string> shown = shownRecords(walked.report);
        // The checks below index both entries, so a wrong count has to end the test here.
        ASSERT_EQ(shown.size(), 2u) << c.what << ": " << walked.report;
        // The walk orders the two records; the report shows each file's own.
        EXPECT_EQ(shown[0], c.firstShown) << c.what;
        EXPECT_EQ(shown[1], c.secondShown) << c.what;
        ASSERT_TRUE(walked.first) << c.what;
        // The annotation is decoded with the fields it was written under. In cases without names
        // both sides of the checks are the empty name and mate 0.
        const annotation::Fields kept =
            annotation::readFields(walked.first->firstAnnotation, c.fields);
        EXPECT_EQ(kept.name, c.first.name) << c.what;
        EXPECT_EQ(kept.mate, c.first.mate) << c.what;
        EXPECT_EQ(walked.first->first, c.first.bases) << c.what;
    }
}

// A name or a value with bytes that could drive a terminal is escaped there, as reads are.
TEST(RecordOutputs, TheFieldsAreEscapedOnATerminal) {
    const RecordFields fields = fieldsWith(false, true, false, {"BC"});
    // Both the name and the tag value hold a control byte, so that the escaping is checked in two
    // kinds of field.
    const std::string first = heldRecord({"AC", "", "r\x1b", 1, std::nullopt, {"Z:\x07"}}, fields);
    const std::string second = heldRecord({"AC", "", "r", 1, std::nullopt, {"Z:A"}}, fields);
    // On a terminal the one byte 0x1b comes out as the four characters \x1b.
    EXPECT_EQ(shownRecords(walk({first}, {second}, fields, true).report),
              (std::vector<std::string>{"AC (name r\\x1b, mate 1, BC Z:\\x07)",
                                        "AC (name r, mate 1, BC Z:A)"}));
    // The same two records with terminal off: the bytes come out unchanged.
    EXPECT_EQ(shownRecords(walk({first}, {second}, fields, false).report),
              (std::vector<std::string>{"AC (name r\x1b, mate 1, BC Z:\x07)",
                                        "AC (name r, mate 1, BC Z:A)"}));
}

// On a terminal a long read is cut short; where only the fields differ, no byte of the read is
// pointed at.
TEST(RecordOutputs, ALongReadThatDiffersInItsFieldsAlonePointsAtNoByte) {
    const RecordFields fields = fieldsWith(false, true, false, {});
    // At 300 bases the read is long enough to be cut on a terminal, where its length is given in
    // place of the rest.
    const std::string bases(300, 'A');
    const Walked walked = walk({heldRecord({bases, "", "a", 1}, fields)},
                               {heldRecord({bases, "", "b", 1}, fields)}, fields, true);
    EXPECT_EQ(walked.report.find("differed at byte"), std::string::npos) << walked.report;
    EXPECT_NE(walked.report.find(" (300 bases) (name a, mate 1)\n"), std::string::npos)
        << walked.report;
    // Here the bases themselves differ. The 300 A's take up offsets 0 to 299, so the first
    // difference is at byte 300, counted from zero.
    const Walked bytes = walk({heldRecord({bases + "C", "", "a", 1}, fields)},
                              {heldRecord({bases + "G", "", "a", 1}, fields)}, fields, true);
    EXPECT_NE(bytes.report.find("reads first differed at byte 300\n"), std::string::npos)
        << bytes.report;
}

TEST(RecordOutputs, TheListingHasAColumnForEachField) {
    struct Case {
        RecordFields fields;
        std::string header;
    };
    // Names bring two columns, name and mate. Tags are headed by their own two letters in the
    // order of the fields, and the two counts come last.
    const std::vector<Case> cases = {
        {fieldsWith(false, false, false, {}), "read\tfile1\tfile2\n"},
        {fieldsWith(true, false, false, {}), "read\tquality\tfile1\tfile2\n"},
        {fieldsWith(false, true, false, {}), "read\tname\tmate\tfile1\tfile2\n"},
        {fieldsWith(false, false, true, {}), "read\tread_group\tfile1\tfile2\n"},
        {fieldsWith(false, false, false, {"BC", "RX"}), "read\tBC\tRX\tfile1\tfile2\n"},
        {fieldsWith(true, true, true, {"MI"}),
         "read\tquality\tname\tmate\tread_group\tMI\tfile1\tfile2\n"},
    };
    for (const Case& c : cases) {
        // With two empty sets no row is written, so the table is the header alone and the status
        // is 0.
        const Walked walked = walk({}, {}, c.fields);
        EXPECT_EQ(walked.table, c.header);
        EXPECT_EQ(walked.status, 0);
    }
}

TEST(RecordOutputs, EachListedRecordShowsItsFields) {
    const RecordFields fields = fieldsWith(true, true, true, {"BC", "RX"});
    // The same read under a name changed, mates swapped, a mate dropped, another read group and
    // a tag lost: each record that one file has and the other lacks is a line of its own.
    const std::vector<Record> first = {
        {"AAAA", "IIII", "p1", 1, "lane1", {"Z:AC", "Z:GG"}},
        {"CCCC", "IIII", "p2", 2, "lane1", {"Z:AC", std::nullopt}},
        {"GGGG", "#!#!", "p\tq", 1, std::nullopt, {std::nullopt, "Z:TT"}},
        {"TTTT", "IIII", "p4", 1, "lane2", {}},
        {"TTTT", "IIII", "p4", 1, "lane2", {}},
    };
    const std::vector<Record> second = {
        {"AAAA", "IIII", "p1", 1, "lane1", {"Z:AC", "Z:GG"}},
        {"CCCC", "IIII", "p2", 0, "lane1", {"Z:AC", std::nullopt}},
        {"GGGG", "#!#!", "p\tq", 1, "lane3", {std::nullopt, "Z:TT"}},
        {"TTTT", "IIII", "p4", 1, "lane2", {}},
    };
    const Walked walked = walk(sortedRecords(first, fields), sortedRecords(second, fields), fields);
    EXPECT_EQ(walked.status, 1);
    // Splits the table into lines, so that the header can be checked apart from the rows.
    std::istringstream lines(walked.table);
    std::vector<std::string> table;
    for (std::string line; std::getline(lines, line);) {
        table.push_back(line);
    }
    // Guards table[0] and begin() + 1 below, which need at least the header.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0], "read\tquality\tname\tmate\tread_group\tBC\tRX\tfile1\tfile2");
    std::vector<std::string> rows(table.begin() + 1, table.end());
    // Sorted here, so that the check does not depend on the order in which the walk writes its
    // rows.
    std::sort(rows.begin(), rows.end());
    // AAAA agrees and has no row. TTTT stands twice in the first list and once in the second,
    // which makes one row with the counts 2 and 1. Absent values are empty cells, and the tab
    // within the name is written as a backslash and a t, which keeps the columns in place.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "CCCC\tIIII\tp2\t\tlane1\tZ:AC\t\t0\t1",
                        "CCCC\tIIII\tp2\t2\tlane1\tZ:AC\t\t1\t0",
                        "GGGG\t#!#!\tp\\tq\t1\t\t\tZ:TT\t1\t0",
                        "GGGG\t#!#!\tp\\tq\t1\tlane3\t\tZ:TT\t0\t1",
                        "TTTT\tIIII\tp4\t1\tlane2\t\t\t2\t1",
                    }));
    // File 1 has the CCCC of mate 2, the GGGG without a group and one spare TTTT, which makes 3.
    // File 2 has the CCCC without a mate and the GGGG of lane3, which makes 2.
    EXPECT_NE(walked.report.find("file 1 has 3 reads that file 2 lacks\n"
                                 "file 2 has 2 reads that file 1 lacks\n"),
              std::string::npos)
        << walked.report;
}

// Reads of each group in each file and the copies one file has beyond the other, keyed by the
// read group ("" standing for none here), worked out from the records directly.
using GroupCounts = std::map<std::optional<std::string>, ReadGroupCount>;

// Works out the expected counts without the walk: copies are counted in a map by the full bytes of
// the record, so the order of the input plays no part.
GroupCounts modelCounts(const std::vector<std::string>& first,
                        const std::vector<std::string>& second, const RecordFields& fields) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> copies;
    for (const std::string& record : first) {
        ++copies[record].first;
    }
    for (const std::string& record : second) {
        ++copies[record].second;
    }
    GroupCounts groups;
    for (const auto& [record, count] : copies) {
        const annotation::Fields read =
            annotation::readFields(splitRecord(record, fields).annotation, fields);
        // The key stays empty for a record without a group, and is an empty string for a group
        // with an empty name, so the two are counted apart.
        std::optional<std::string> key;
        if (read.hasReadGroup) {
            key = std::string(read.readGroup);
        }
        ReadGroupCount& group = groups[key];
        group.readGroup = key;
        group.firstReads += count.first;
        group.secondReads += count.second;
        // The surplus is taken for each distinct record before it is added to the group, so two
        // different records of one group do not cancel out. With 2 copies against 5, nothing is
        // added here and 3 on the next line. The test before the subtraction keeps the unsigned
        // counts from wrapping.
        group.onlyInFirst += count.first > count.second ? count.first - count.second : 0;
        group.onlyInSecond += count.second > count.first ? count.second - count.first : 0;
    }
    return groups;
}

// A stream of sorted records a few at a time, so that runs of copies and agreeing stretches
// cross the ends of batches.
class SmallBatches : public SortedReadStream {
public:
    // The records are kept by reference, so the vector must outlive the stream. The seed fixes the
    // batch sizes, which makes a failure repeatable.
    SmallBatches(const std::vector<std::string>& records, unsigned seed)
        : records_(records), random_(seed) {}
    // Hands out a view into the vector's own string, and leaves the argument untouched at the end.
    // It moves the same position as fill, so calls of the two may be mixed.
    bool next(std::string_view& record) override {
        if (next_ == records_.size()) {
            return false;
        }
        record = records_[next_++];
        return true;
    }
    // Takes one to three records whatever the second argument says, and fewer where the list runs
    // out. False means that nothing was left to add.
    bool fill(ReadBatch& batch, std::size_t) override {
        batch.clear();
        for (unsigned n = 1 + random_() % 3; n > 0 && next_ < records_.size(); --n) {
            const std::string& record = records_[next_++];
            batch.bytes.insert(batch.bytes.end(), record.begin(), record.end());
            // An end is the offset just past a record within the joined bytes: records of 3 and 5
            // bytes give the ends 3 and 8.
            batch.ends.push_back(batch.bytes.size());
        }
        return batch.size() > 0;
    }

private:
    const std::vector<std::string>& records_;
    std::mt19937 random_;
    std::size_t next_ = 0;
};

// The ways in which walkedCounts feeds the same records to the comparison. A failure message
// prints the value as a number, with 0 for whole.
enum class Streams { whole, smallBatches, held };

// Runs the comparison with a ReadGroupTally and returns its counts in the same form as
// modelCounts, so that the two can be compared directly.
GroupCounts walkedCounts(const std::vector<std::string>& first,
                         const std::vector<std::string>& second, const RecordFields& fields,
                         Streams how, bool listed) {
    std::unique_ptr<SortedReadStream> a;
    std::unique_ptr<SortedReadStream> b;
    // Declared outside the branch that fills them, so that they still exist while the comparison
    // reads through their cursors.
    HeldReads heldFirst;
    HeldReads heldSecond;
    if (how == Streams::whole) {
        a = std::make_unique<VectorReads>(first);
        b = std::make_unique<VectorReads>(second);
    } else if (how == Streams::smallBatches) {
        // Different seeds let the batches of the two streams end at different records.
        a = std::make_unique<SmallBatches>(first, 1);
        b = std::make_unique<SmallBatches>(second, 2);
    } else {
        // Records without qualities are held as they are, and compared in place.
        for (const std::string& record : first) {
            heldFirst.appendCanonicalForm(record);
        }
        for (const std::string& record : second) {
            heldSecond.appendCanonicalForm(record);
        }
        a = std::make_unique<HeldReadsCursor>(heldFirst);
        b = std::make_unique<HeldReadsCursor>(heldSecond);
    }
    ReadGroupTally tally(fields);
    std::ostringstream report;
    std::unique_ptr<DifferenceListing> listing;
    if (listed) {
        // Rows are written as usual but thrown away, as only the effect of having a listing on the
        // tally matters here.
        listing = std::make_unique<DifferenceListing>("/dev/null", fields);
    }
    compareReadSets({first.size(), *a}, {second.size(), *b},
                    ComparisonOutput{report, false, listing.get(), nullptr, fields, &tally});
    GroupCounts groups;
    for (const ReadGroupCount& group : tally.groups()) {
        groups[group.readGroup] = group;
    }
    return groups;
}

// Compares the two maps and writes the counts of both into shown, also where they agree. It goes
// on after a mismatch, so that the text is complete.
bool sameCounts(const GroupCounts& a, const GroupCounts& b, std::string& shown) {
    std::ostringstream text;
    bool same = a.size() == b.size();
    for (const auto* counts : {&a, &b}) {
        for (const auto& [key, group] : *counts) {
            text << (key ? *key : "(none)") << ": " << group.firstReads << " " << group.secondReads
                 << " " << group.onlyInFirst << " " << group.onlyInSecond << "; ";
            const auto other = (counts == &a ? b : a).find(key);
            // The test against end() has to come before the entry is read. Both conditional
            // expressions must pick the same map, or iterators of different maps would be
            // compared.
            same = same && other != (counts == &a ? b : a).end() &&
                   other->second.firstReads == group.firstReads &&
                   other->second.secondReads == group.secondReads &&
                   other->second.onlyInFirst == group.onlyInFirst &&
                   other->second.onlyInSecond == group.onlyInSecond;
        }
        text << "| ";
    }
    shown = text.str();
    return same;
}

// Few distinct records over three read groups and none, so that copies, stretches both files
// share and records of one group in one file only come up all the time, with the counts of
// reads equal and not.
TEST(RecordOutputs, TheCountsOfEachReadGroupAreThoseOfTheRecords) {
    const RecordFields fields = fieldsWith(false, true, true, {});
    std::mt19937 random(20270102);
    // Some of these are prefixes of others, so the order of records of unequal length is exercised
    // too.
    const std::vector<std::string> bases = {"A", "AC", "C", "CA"};
    const std::vector<std::optional<std::string>> groups = {std::nullopt, "g1", "g2", ""};
    // The values in the braces are evaluated from left to right, so the fixed seed gives the same
    // records on each run.
    auto randomRecord = [&] {
        return heldRecord({bases[random() % bases.size()], "", "r", int(random() % 3),
                           groups[random() % groups.size()]},
                          fields);
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> first(random() % 14);
        std::generate(first.begin(), first.end(), randomRecord);
        std::vector<std::string> second = first;
        // Even rounds change at most two records, which leaves long agreeing stretches. Odd rounds
        // draw the second list afresh, with a length of its own from 0 to 13.
        if (round % 2 == 0) {
            for (unsigned changes = random() % 3; changes > 0 && !second.empty(); --changes) {
                second[random() % second.size()] = randomRecord();
            }
        } else {
            second.resize(random() % 14);
            std::generate(second.begin(), second.end(), randomRecord);
        }
        auto less = [&fields](const std::string& x, const std::string& y) {
            return canonical::recordLess(x, y, fields);
        };
        // Both lists are sorted only now, since replaced and newly drawn records stand in no
        // order.
        std::sort(first.begin(), first.end(), less);
        std::sort(second.begin(), second.end(), less);
        const GroupCounts expected = modelCounts(first, second, fields);
        // Six walks, three kinds of stream with and without a listing, are held against one
        // expected result.
        for (const Streams how : {Streams::whole, Streams::smallBatches, Streams::held}) {
            for (const bool listed : {false, true}) {
                std::string shown;
                EXPECT_TRUE(
                    sameCounts(walkedCounts(first, second, fields, how, listed), expected, shown))
                    << "round " << round << ", streams " << int(how) << ", listed " << listed
                    << ": walked | expected: " << shown;
            }
        }
        // One failing round is enough to look at, so the rest are not run.
        if (HasFailure()) {
            break;
        }
    }
}

// Held records that agree over a stretch long enough to be counted by many tasks, whose counts
// are then added up.
TEST(RecordOutputs, TheCountsOfALongHeldStretchAreThoseOfTheRecords) {
    const RecordFields fields = fieldsWith(false, false, true, {});
    std::mt19937 random(28);
    std::vector<std::string> first;
    for (int i = 0; i < 100000; ++i) {
        std::string bases(12, 'A');
        for (char& base : bases) {
            // The index is at most 3, so the literal's closing zero byte is never taken.
            base = "ACGT"[random() % 4];
        }
        // Group 0 stands for a record without a read group, and the others become g1 to g5.
        const unsigned group = random() % 6;
        first.push_back(heldRecord(
            {bases, "", "", 0,
             group == 0 ? std::nullopt : std::optional<std::string>("g" + std::to_string(group))},
            fields));
    }
    auto less = [&fields](const std::string& x, const std::string& y) {
        return canonical::recordLess(x, y, fields);
    };
    std::sort(first.begin(), first.end(), less);
    std::vector<std::string> second = first;
    // A record near the end replaced by one that sorts last, so that nearly all of both are
    // one stretch.
    second[second.size() - 10] = heldRecord({std::string(14, 'T'), "", "", 0, "g9"}, fields);
    std::sort(second.begin(), second.end(), less);
    std::string shown;
    // The record taken out counts as only in the first list, under its own group, and its
    // replacement as only in the second, under g9.
    EXPECT_TRUE(sameCounts(walkedCounts(first, second, fields, Streams::held, false),
                           modelCounts(first, second, fields), shown))
        << shown;
}

} // namespace
