// Digests of records with more fields than bases and qualities: each field set a kind of its own,
// named in the line and read back; the hash of a record covers every field it carries; and a
// digest with read groups has sums of each group that add up to the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <xxhash.h>

#include "answer/DigestComparison.hpp"
#include "drisk/SequenceCodes.hpp"
#include "input/DigestFile.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/ReadStreamDigest.hpp"

namespace {

// Runs digests from field sets to text and back. The small builders make a RecordFields, which
// digestKindOf turns into the kind under test; digestOf feeds in-memory records through RecordFile
// to digestReads, giving sums that are compared with sameSums. For the text form, digestLine
// writes a digest and readBack passes it through a temporary file and openInput, so writer and
// reader are checked against each other. The builders take and return RecordFields by value, so
// calls nest, and withTags keeps the order in which its tags are given.
RecordFields withTags(RecordFields fields, std::initializer_list<const char*> tags) {
    for (const char* tag : tags) {
        fields.tags[fields.tagCount++] = {tag[0], tag[1]};
    }
    return fields;
}

// The flags are positional, in the order qualities, names, read groups, as sequenced. Case folding
// and tags keep their defaults, so ignoringCase and withTags add them around this call.
RecordFields fieldsOf(bool qualities, bool names, bool readGroups, bool asSequenced) {
    RecordFields fields;
    fields.qualities = qualities;
    fields.names = names;
    fields.readGroups = readGroups;
    fields.asSequenced = asSequenced;
    return fields;
}

RecordFields ignoringCase(RecordFields fields) {
    fields.ignoreCase = true;
    return fields;
}

TEST(DigestKinds, EachFieldSetHasANameThatReadsBack) {
    struct Case {
        RecordFields fields;
        const char* name;
    };
    // The first word of a name comes from asSequenced and the second from qualities. The parts
    // that follow have one fixed order: ignore-case, names+mates, read-groups, tags. The last case
    // sets its fields through nested calls, and its name still has ignore-case first.
    const std::vector<Case> cases = {
        {fieldsOf(false, false, false, false), "canonical-reads/1"},
        {fieldsOf(true, false, false, false), "canonical-records/1"},
        {fieldsOf(false, false, false, true), "sequenced-reads/1"},
        {fieldsOf(true, false, false, true), "sequenced-records/1"},
        {fieldsOf(true, true, false, false), "canonical-records+names+mates/1"},
        {fieldsOf(false, false, true, false), "canonical-reads+read-groups/1"},
        {withTags(fieldsOf(false, false, false, false), {"BC", "RX"}),
         "canonical-reads+tags=BC,RX/1"},
        {withTags(fieldsOf(true, true, true, true), {"BC", "QT", "RX"}),
         "sequenced-records+names+mates+read-groups+tags=BC,QT,RX/1"},
        {withTags(fieldsOf(false, true, false, false), {"X0"}),
         "canonical-reads+names+mates+tags=X0/1"},
        {ignoringCase(fieldsOf(false, false, false, false)), "canonical-reads+ignore-case/1"},
        {ignoringCase(fieldsOf(true, false, false, true)), "sequenced-records+ignore-case/1"},
        {withTags(ignoringCase(fieldsOf(false, true, true, false)), {"BC"}),
         "canonical-reads+ignore-case+names+mates+read-groups+tags=BC/1"},
    };
    std::vector<DigestKind> seen;
    for (const Case& c : cases) {
        EXPECT_EQ(digestKindName(digestKindOf(c.fields)), c.name);
        DigestKind kind;
        // An assertion that ends the test, since the checks below read the kind that this call
        // fills in.
        ASSERT_TRUE(parseDigestKind(c.name, kind)) << c.name;
        EXPECT_TRUE(kind == digestKindOf(c.fields)) << c.name;
        // Compares with each kind parsed so far, so two field sets that gave equal kinds would
        // fail here even if each read back correctly by itself.
        for (const DigestKind& other : seen) {
            EXPECT_TRUE(other != kind) << c.name;
        }
        seen.push_back(kind);
        EXPECT_TRUE(startsDigestText(std::string(c.name) + "\t0"));
    }
}

// One spelling for each kind: anything else is no kind, and no digest line.
TEST(DigestKinds, OtherSpellingsAreNoKind) {
    // Near misses, each a small step from a valid name: a missing or different version, another
    // letter case, names without mates or mates without names, parts out of order or repeated, and
    // a trailing space. The tag lists fail for being empty, for tags that are not two characters,
    // for order, for repeats, for characters that a tag can't have, and for RG, which has the
    // read-groups part instead.
    for (const char* name : {"canonical-reads",
                             "canonical-reads/2",
                             "canonical-read/1",
                             "Canonical-reads/1",
                             "canonical-reads+names/1",
                             "canonical-reads+mates/1",
                             "canonical-reads+read-groups+names+mates/1",
                             "canonical-reads+names+mates+names+mates/1",
                             "canonical-reads+tags=/1",
                             "canonical-reads+tags=B/1",
                             "canonical-reads+tags=BCD/1",
                             "canonical-reads+tags=RX,BC/1",
                             "canonical-reads+tags=BC,BC/1",
                             "canonical-reads+tags=RG/1",
                             "canonical-reads+tags=1X/1",
                             "canonical-reads+tags=B_/1",
                             "canonical-reads+tags=BC,/1",
                             "canonical-reads+tags=BC+read-groups/1",
                             "canonical-reads+names+mates+ignore-case/1",
                             "canonical-reads+ignore-case+ignore-case/1",
                             "canonical-reads+Ignore-case/1",
                             "sequenced-reads/1 ",
                             "reads/1",
                             "",
                             "/1"}) {
        DigestKind kind;
        EXPECT_FALSE(parseDigestKind(name, kind)) << name;
        EXPECT_FALSE(startsDigestText(std::string(name) + "\t0")) << name;
    }
    // Builds AA to AZ and then BA to BG, 26 + 7 = 33 tags. They are ascending, distinct and well
    // formed, so their number is the one thing left to refuse.
    std::string many = "canonical-reads+tags=";
    for (char second = 'A'; second <= 'Z'; ++second) {
        many += std::string("A") + second + ",";
    }
    for (char second = 'A'; second <= 'G'; ++second) {
        many += std::string("B") + second + ",";
    }
    // Turns the comma after the last tag into the slash before the version, so the list has no
    // empty tag at its end.
    many.back() = '/';
    DigestKind kind;
    EXPECT_FALSE(parseDigestKind(many + "1", kind)) << "33 tags";
}

// Qualities have one character for each base. The read group is a pointer that isn't owned; the
// tests point it at string literals, and null differs from an empty name. Mate 0 stands for a
// record without a mate number.
struct Record {
    std::string bases;
    std::string qualities;
    std::string name;
    int mate = 0;
    const char* readGroup = nullptr; // none: no RG
};

// Appends the fields in a fixed order: name with mate, read group, then tags. Fields that the kind
// lacks leave nothing behind, while a field that the kind has but the record lacks is written as
// absent.
std::string annotationOf(const Record& record, RecordFields fields) {
    std::string annotation;
    if (fields.names) {
        annotation::appendName(annotation, record.name, record.mate);
    }
    if (fields.readGroups) {
        record.readGroup ? annotation::appendText(annotation, record.readGroup)
                         : annotation::appendAbsent(annotation);
    }
    // A Record holds no tag values, so each tag of the kind is written as absent.
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        annotation::appendAbsent(annotation);
    }
    return annotation;
}

// The records of a file as its reader hands them over, in batches of three.
class RecordFile : public ReadBatches {
public:
    RecordFile(std::vector<Record> records, RecordFields fields)
        : records_(std::move(records)), fields_(fields) {
        // Walks the member, not the parameter, whose contents have just been moved away. The
        // annotations get the same indexes as the records.
        for (const Record& record : records_) {
            annotations_.push_back(annotationOf(record, fields));
        }
    }
    InputKind kind() const override { return InputKind{"SAM", "plain"}; }
    // Continues where the last call stopped: five records come as three, then two, and the third
    // call leaves the batch empty and returns false. Qualities and annotations are filled only if
    // the fields ask for them, and then have one entry for each read.
    bool next(RecordBatch& batch) override {
        batch.clear();
        for (std::size_t i = 0; i < 3 && next_ < records_.size(); ++i, ++next_) {
            batch.reads.push_back(records_[next_].bases);
            if (fields_.qualities) {
                batch.qualities.push_back(records_[next_].qualities);
            }
            if (fields_.annotated()) {
                batch.annotations.push_back(annotations_[next_]);
            }
        }
        return batch.size() > 0;
    }
    void finish() override {}

private:
    std::vector<Record> records_;
    std::vector<std::string> annotations_;
    RecordFields fields_;
    // Index of the next record to hand over. It is never set back, so a RecordFile can be read
    // once; digestOf makes a new one for each digest.
    std::size_t next_ = 0;
};

// The same fields shape the batches and name the kind, so what the file hands over matches what
// the digest expects.
ReadDigest digestOf(const std::vector<Record>& records, RecordFields fields) {
    RecordFile file(records, fields);
    ProgressSink progress(true);
    return digestReads(file, digestKindOf(fields), LoadControl{progress, StopSignal::never()});
}

// Compares the two halves of the hash sum and the counts, but not kinds or read groups; tests that
// care about those check them separately.
bool sameSums(const DigestSums& a, const DigestSums& b) {
    return a.high == b.high && a.low == b.low && a.reads == b.reads && a.bases == b.bases;
}

// The reverse complement: bases are read from the end and each replaced by its partner, so GGGGCCA
// becomes TGGCCCC. Qualities are reversed along with them so that each stays with its base; name,
// mate and read group are kept.
Record otherStrand(Record record) {
    std::string bases;
    for (auto at = record.bases.rbegin(); at != record.bases.rend(); ++at) {
        // The cast to unsigned char keeps the table index from being negative where char is
        // signed.
        bases.push_back(
            static_cast<char>(drisk::utils::basePartner[static_cast<unsigned char>(*at)]));
    }
    record.bases = bases;
    std::reverse(record.qualities.begin(), record.qualities.end());
    return record;
}

// Tests pick these by index, so their order matters. The first two differ only in their mate, the
// fourth has no read group, and lane1 has three records: the first, second and fifth.
const std::vector<Record> someRecords = {
    {"ACGTTGCAAG", "IIIIFFFF##", "r1", 1, "lane1"},
    {"ACGTTGCAAG", "IIIIFFFF##", "r1", 2, "lane1"},
    {"GGGGCCA", "#######", "r2", 0, "lane2"},
    {"TTTTTTTTTTTTTTTTTTTTA", "FFFFFFFFFFFFFFFFFFFFF", "r3", 1, nullptr},
    {"NNAC", "!!!!", "r4", 1, "lane1"},
};

// The kinds that were there before records had more fields hash what they hashed then: the
// canonical read, or the canonical record's bases, a line feed and its qualities.
TEST(DigestKinds, ReadsAndRecordsHashAsTheyAlwaysHave) {
    for (const bool qualities : {false, true}) {
        DigestSums expected;
        for (const Record& record : someRecords) {
            const std::size_t n = record.bases.size();
            // Filled with line feeds so that the separator is already in place: for ten bases the
            // buffer has 21 bytes, bases at 0 to 9, qualities from 11, and byte 10 stays a line
            // feed.
            std::string hashed(qualities ? 2 * n + 1 : n, '\n');
            if (qualities) {
                canonical::writeCanonicalRecord(record.bases, record.qualities, &hashed[0],
                                                &hashed[n + 1]);
            } else {
                hashed = canonical::canonicalRead(record.bases);
            }
            // Hashed here directly with XXH3, so the expected sums don't come from the digest code
            // under test.
            const XXH128_hash_t hash = XXH3_128bits(hashed.data(), hashed.size());
            addToSum(expected, hash.high64, hash.low64);
            ++expected.reads;
            expected.bases += n;
        }
        const ReadDigest digest = digestOf(someRecords, fieldsOf(qualities, false, false, false));
        EXPECT_TRUE(sameSums(digest, expected)) << qualities;
        EXPECT_TRUE(digest.readGroups.empty());
    }
}

// A record's hash covers every field its kind carries: a change in any one of them changes the
// digest, the order of the records and the strand of a canonical record do not.
TEST(DigestKinds, TheHashCoversEveryFieldOfTheKind) {
    const RecordFields fields = fieldsOf(true, true, true, false);
    RecordFields asSequenced = fields;
    asSequenced.asSequenced = true;
    const ReadDigest original = digestOf(someRecords, fields);
    const ReadDigest originalAsSequenced = digestOf(someRecords, asSequenced);
    struct Case {
        const char* change;
        std::vector<Record> records;
        bool same;
        // The expected result for the kind that keeps reads as sequenced; it differs from the
        // canonical one only for the strand.
        bool sameAsSequenced;
    };
    std::vector<Case> cases;
    std::vector<Record> records(someRecords.rbegin(), someRecords.rend());
    cases.push_back({"the order", records, true, true});
    records = someRecords;
    records[0] = otherStrand(records[0]);
    cases.push_back({"the strand", records, true, false});
    records = someRecords;
    records[2].name = "r2x";
    cases.push_back({"a name", records, false, false});
    records = someRecords;
    // The first two records are alike but for the mate, so swapping mates gives the same set of
    // records in another order, and the sums stay the same.
    std::swap(records[0].mate, records[1].mate);
    cases.push_back({"two mates swapped", records, true, true});
    records = someRecords;
    records[1].mate = 0;
    cases.push_back({"a mate dropped", records, false, false});
    records = someRecords;
    records[3].readGroup = "lane1";
    cases.push_back({"a read group", records, false, false});
    records = someRecords;
    // An empty name is still a read group, and it replaces lane1 here.
    records[0].readGroup = "";
    cases.push_back({"an empty read group", records, false, false});
    records = someRecords;
    records[4].qualities[0] = '"';
    cases.push_back({"a quality", records, false, false});
    for (const Case& c : cases) {
        EXPECT_EQ(sameSums(digestOf(c.records, fields), original), c.same) << c.change;
        EXPECT_EQ(sameSums(digestOf(c.records, asSequenced), originalAsSequenced),
                  c.sameAsSequenced)
            << c.change;
    }
}

// mkstemp creates the file and writes its name into the pattern, so the descriptor can be closed
// and the file opened again by name. The stream is a temporary that is flushed and closed at the
// end of its statement, before the path is returned. The caller removes the file.
std::string writeTemporary(const std::string& text) {
    char pattern[] = "/tmp/cc-digest-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    std::ofstream(pattern, std::ios::binary) << text;
    return pattern;
}

ReadDigest readBack(const std::string& lines) {
    const std::string path = writeTemporary(lines);
    // Removed however the reading ends: most cases here are lines it refuses.
    const struct Removed {
        // Refers to the path declared above, which is destroyed after this guard and so is still
        // there when the file is removed.
        const std::string& path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{path};
    InputSettings settings;
    const OpenedInput input = openInput(path, settings, StopSignal::never());
    if (input.reads) {
        // A logic_error is not a runtime_error, so text that was taken for reads can't pass the
        // tests that expect a runtime_error for a malformed digest line.
        throw std::logic_error("not read as a digest file");
    }
    return input.digest;
}

// With read groups, the digest has the sums of each group (the records without one as a group
// of their own), which add up to the whole; its lines, one for each group, read back as the same
// digest and the same groups, whatever bytes the groups' names hold.
TEST(DigestKinds, ReadGroupsHaveSumsOfTheirOwnThatAddUp) {
    std::vector<Record> records = someRecords;
    // A tab and a backslash in the name, the two characters that the digest line must escape to
    // keep its columns readable.
    records.push_back({"ACGT", "IIII", "r5", 1, "lane\t3\\x"});
    records.push_back({"ACGA", "IIII", "r6", 1, "lane\x01"});
    const RecordFields fields = fieldsOf(false, true, true, false);
    const ReadDigest digest = digestOf(records, fields);
    ASSERT_EQ(digest.readGroups.size(), 5u);
    // The records without a read group come first, before the groups sorted by name.
    EXPECT_FALSE(digest.readGroups[0].hasReadGroup);
    EXPECT_EQ(digest.readGroups[0].sums.reads, 1u);
    // By the bytes of their names: "lane\x01", "lane\t3\\x", "lane1", "lane2".
    EXPECT_EQ(digest.readGroups[1].readGroup, "lane\x01");
    EXPECT_EQ(digest.readGroups[3].readGroup, "lane1");
    EXPECT_EQ(digest.readGroups[3].sums.reads, 3u);
    DigestSums total;
    for (const ReadGroupSums& group : digest.readGroups) {
        // Each group's sums are the digest of its records alone.
        std::vector<Record> ofGroup;
        for (const Record& record : records) {
            // Both must have a group or both lack one. Names are compared only when both have one,
            // so the null pointer of a record without a group is never compared with a string.
            if ((record.readGroup != nullptr) == group.hasReadGroup &&
                (!group.hasReadGroup || group.readGroup == record.readGroup)) {
                ofGroup.push_back(record);
            }
        }
        EXPECT_TRUE(sameSums(digestOf(ofGroup, fields), group.sums)) << group.readGroup;
        addToSum(total, group.sums.high, group.sums.low);
        total.reads += group.sums.reads;
        total.bases += group.sums.bases;
    }
    EXPECT_TRUE(sameSums(total, digest));

    const std::string lines = digestLine(digest, "lanes.bam");
    // Five groups give five lines.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
    EXPECT_NE(lines.find("\t*\tlanes.bam\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\tRG:Z:lane1\tlanes.bam\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\tRG:Z:lane\\t3\\\\x\tlanes.bam\n"), std::string::npos) << lines;
    const ReadDigest back = readBack(lines);
    EXPECT_TRUE(back.kind == digest.kind);
    EXPECT_TRUE(sameSums(back, digest));
    ASSERT_EQ(back.readGroups.size(), digest.readGroups.size());
    for (std::size_t i = 0; i < back.readGroups.size(); ++i) {
        EXPECT_EQ(back.readGroups[i].hasReadGroup, digest.readGroups[i].hasReadGroup);
        EXPECT_EQ(back.readGroups[i].readGroup, digest.readGroups[i].readGroup);
        EXPECT_TRUE(sameSums(back.readGroups[i].sums, digest.readGroups[i].sums));
    }
    // The lines of two parts of a file add up, also within a group they share.
    const ReadDigest first = digestOf({records.begin(), records.begin() + 3}, fields);
    const ReadDigest second = digestOf({records.begin() + 3, records.end()}, fields);
    const ReadDigest parts = readBack(digestLine(first, "a") + digestLine(second, "b"));
    EXPECT_TRUE(sameSums(parts, digest));
    ASSERT_EQ(parts.readGroups.size(), digest.readGroups.size());
    EXPECT_TRUE(sameSums(parts.readGroups[3].sums, digest.readGroups[3].sums));
    // No records: one line all the same.
    const ReadDigest none = digestOf({}, fields);
    // The empty digest is written as 32 zero digits, no reads, no bases and the star of the
    // records without a group.
    EXPECT_EQ(digestLine(none, "empty.sam"), "canonical-reads+names+mates+read-groups/1\t" +
                                                 std::string(32, '0') + "\t0\t0\t*\tempty.sam\n");
    EXPECT_TRUE(sameSums(readBack(digestLine(none, "empty.sam")), none));
}

// A digest line of a kind with read groups has its group column; a line without it, or with one
// that is no group, is malformed, and digests of different field sets do not compare.
TEST(DigestKinds, LinesOfEachKindAreCheckedAndKindsDoNotCompare) {
    const std::string sum = std::string(31, '0') + "1";
    // In turn: no group column, a group without its RG:Z: prefix, an unknown escape, a hex escape
    // with one digit, and a group column in a kind that has none.
    for (const std::string& line : {
             "canonical-reads+read-groups/1\t" + sum + "\t1\t4\tname\n",
             "canonical-reads+read-groups/1\t" + sum + "\t1\t4\tlane1\tname\n",
             "canonical-reads+read-groups/1\t" + sum + "\t1\t4\tRG:Z:a\\qb\tname\n",
             "canonical-reads+read-groups/1\t" + sum + "\t1\t4\tRG:Z:a\\x0\tname\n",
             "canonical-reads+names+mates/1\t" + sum + "\t1\t4\t*\tname\n",
         }) {
        EXPECT_THROW(readBack(line), std::runtime_error) << line;
    }
    const ReadDigest names = digestOf(someRecords, fieldsOf(false, true, false, false));
    const ReadDigest reads = digestOf(someRecords, fieldsOf(false, false, false, false));
    const ReadDigest tags =
        digestOf(someRecords, withTags(fieldsOf(false, true, false, false), {"BC"}));
    EXPECT_EQ(digestDifference(names, reads), DigestDifference::kinds);
    EXPECT_EQ(digestDifference(names, tags), DigestDifference::kinds);
    EXPECT_EQ(digestDifference(names, readBack(digestLine(names, "x"))), DigestDifference::none);
    // Lines of one file are added up, which makes sense only within one kind, so a second line of
    // another kind is refused.
    EXPECT_THROW(readBack(digestLine(names, "x") + digestLine(reads, "y")), std::runtime_error);
}

} // namespace
