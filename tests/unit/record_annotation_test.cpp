#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "input/RecordAnnotation.hpp"
#include "input/RecordFields.hpp"

namespace {

RecordFields allFields() {
    RecordFields fields;
    fields.names = true;
    fields.readGroups = true;
    fields.tags[0] = {'B', 'C'};
    fields.tags[1] = {'R', 'X'};
    fields.tagCount = 2;
    return fields;
}

// A record as the held reads and the runs hold it: bases, qualities, annotation, its length.
std::string heldRecord(const std::string& bases, const std::string& qualities,
                       const std::string& annotation) {
    std::string record = bases + qualities + annotation + std::string(4, '\0');
    writeAnnotationLength(annotation.size(), &record[record.size() - 4]);
    return record;
}

} // namespace

TEST(RecordAnnotation, FieldsReadBackAsWritten) {
    const RecordFields fields = allFields();
    // A name long enough for a two-byte length, and a read group that is there but empty.
    const std::string longName(200, 'n');
    std::string written;
    annotation::appendName(written, longName, 2);
    annotation::appendText(written, "");
    annotation::appendAbsent(written);
    annotation::appendText(written, "Z:ACGT");
    const annotation::Fields read = annotation::readFields(written, fields);
    EXPECT_EQ(read.name, longName);
    EXPECT_EQ(read.mate, 2);
    EXPECT_TRUE(read.hasReadGroup);
    EXPECT_EQ(read.readGroup, "");
    EXPECT_EQ(read.tags[0], "");
    EXPECT_EQ(read.tags[1], "Z:ACGT");
}

TEST(RecordAnnotation, DifferentFieldsNeverShareBytes) {
    // A missing read group and an empty one, a missing tag and one that follows another: each
    // pair of annotations differs, so records that differ in a field never compare equal.
    RecordFields fields;
    fields.readGroups = true;
    std::string absent;
    annotation::appendAbsent(absent);
    std::string empty;
    annotation::appendText(empty, "");
    EXPECT_NE(absent, empty);

    std::string name1;
    annotation::appendName(name1, "ab", 1);
    std::string name2;
    annotation::appendName(name2, "ab", 2);
    std::string nameNone;
    annotation::appendName(nameNone, "ab", 0);
    EXPECT_NE(name1, name2);
    EXPECT_NE(name1, nameNone);
}

TEST(RecordAnnotation, RecordsSplitIntoTheirParts) {
    const RecordFields fields = allFields();
    std::string annotationBytes;
    annotation::appendName(annotationBytes, "read7", 1);
    annotation::appendText(annotationBytes, "lane1");
    annotation::appendText(annotationBytes, "Z:AAC");
    annotation::appendAbsent(annotationBytes);

    RecordFields withQualities = fields;
    withQualities.qualities = true;
    const std::string record = heldRecord("ACGTA", "IIIII", annotationBytes);
    EXPECT_EQ(record.size(), withQualities.recordBytes(5, annotationBytes.size()));
    const RecordParts parts = splitRecord(record, withQualities);
    EXPECT_EQ(parts.bases, "ACGTA");
    EXPECT_EQ(parts.qualities, "IIIII");
    EXPECT_EQ(parts.annotation, annotationBytes);
    EXPECT_EQ(annotation::readFields(parts.annotation, fields).readGroup, "lane1");

    // A record of bases alone, and one of no bases at all.
    const RecordParts plain = splitRecord("ACG", RecordFields{});
    EXPECT_EQ(plain.bases, "ACG");
    EXPECT_TRUE(plain.annotation.empty());
    const std::string noBases = heldRecord("", "", annotationBytes);
    const RecordParts none = splitRecord(noBases, fields);
    EXPECT_EQ(none.bases, "");
    EXPECT_EQ(none.annotation, annotationBytes);
}

TEST(RecordAnnotation, DamagedAnnotationsAreRefused) {
    const RecordFields fields = allFields();
    std::string written;
    annotation::appendName(written, "r", 1);
    annotation::appendAbsent(written);
    annotation::appendAbsent(written);
    annotation::appendAbsent(written);
    EXPECT_NO_THROW(annotation::readFields(written, fields));
    EXPECT_THROW(annotation::readFields(written.substr(0, written.size() - 1), fields),
                 std::logic_error);
    EXPECT_THROW(annotation::readFields(written + "x", fields), std::logic_error);
}
