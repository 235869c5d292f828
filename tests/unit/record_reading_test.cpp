// The readers fill each record's annotation as its fields ask, the same from every format: names
// and mate numbers from FASTQ and FASTA headers and from SAM, BAM and CRAM records, tags in one
// form for each value, the read group, a record of the reverse strand as sequenced, and the
// faults of a malformed tag named with the file and the record. BAM, CRAM and FASTQ written by
// samtools show that the same records give the same annotations whichever way they were stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/RunPlan.hpp"
#include "input/AlignmentBatch.hpp"
#include "input/HtsHandles.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/RecordAnnotation.hpp"
#include "input/RecordFields.hpp"
#include "input/SplitFastqReader.hpp"
#include "input/TagText.hpp"

namespace {

// A directory that lives as long as the object and is removed with all its contents, so that a
// test can write and convert files freely.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char pattern[] = "/tmp/cc-records-XXXXXX";
        // mkdtemp returns a pointer to the local array, so the name is copied into the member
        // before the array goes.
        path_ = mkdtemp(pattern);
    }
    ~TemporaryDirectory() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    // Writes the bytes under the name, replacing a file already there, and returns the full path.
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // out before a reader opens the file.
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = path_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Only joins the names and does not look for the file, so it also serves for files that a
    // command has made.
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    // Runs a shell command in the directory; fails the test where it fails.
    void run(const std::string& command) const {
        // ASSERT_EQ returns from this function alone, so a test carries on after a failed command
        // and may fail again where it reads the output. Commands joined by && fail as a whole if
        // one of them does.
        ASSERT_EQ(std::system(("cd '" + path_ + "' && " + command).c_str()), 0) << command;
    }

private:
    std::string path_;
};

// Leaves qualities and asSequenced at their defaults, and tests that need them set them
// afterwards. The tags keep the order given, which is the order shown writes them in.
RecordFields fieldsOf(bool names, bool readGroups, std::vector<TagName> tags = {}) {
    RecordFields fields;
    fields.names = names;
    fields.readGroups = readGroups;
    for (const TagName tag : tags) {
        fields.tags[fields.tagCount++] = tag;
    }
    return fields;
}

// A record as read: its bases, its qualities and its annotation's fields shown as text.
struct ReadRecord {
    std::string bases;
    std::string qualities;
    std::string fields;
};

// Writes the fields as one line, such as "r1/1 RG=g1 BC=- RX=Z:AAC", with a dash for what is
// absent. Where names are not among the fields the text begins with a space, and expected values
// have to carry it too.
std::string shown(const annotation::Fields& read, const RecordFields& fields) {
    std::string text;
    if (fields.names) {
        text += std::string(read.name) + "/" + std::to_string(read.mate);
    }
    if (fields.readGroups) {
        text += std::string(" RG=") + (read.hasReadGroup ? std::string(read.readGroup) : "-");
    }
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        // An empty value means that the tag is absent. A present tag keeps its type in front, so
        // even an empty text reads "Z:" and is not mistaken for a missing one. The name is two
        // characters without a closing zero byte, hence the explicit length.
        text += " " + std::string(fields.tags[i].data(), 2) + "=" +
                (read.tags[i].empty() ? std::string("-") : std::string(read.tags[i]));
    }
    return text;
}

// The records of the file, or the error that reading it ends in, as `what`.
std::vector<ReadRecord> readRecords(const std::string& path, InputSettings settings,
                                    std::string* error = nullptr) {
    std::vector<ReadRecord> records;
    try {
        // The input is recognised first, then the plan is made from its shape, and only then is it
        // opened, because openReadFile takes the input over. The settings are this function's own
        // copy, so the plan does not reach the caller.
        RecognisedInput input = recogniseInput(path);
        settings.reading = planReading(input.shape, settings);
        const std::unique_ptr<ReadBatches> batches = openReadFile(std::move(input), settings);
        RecordBatch batch;
        while (batches->next(batch)) {
            // A batch has one annotation for each record where some field asks for one, and none
            // at all otherwise. This is checked for each file that is read through here.
            EXPECT_EQ(batch.annotations.size(), settings.fields.annotated() ? batch.size() : 0u);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                // The values are copied into strings, as the next call of next fills the same
                // batch again.
                ReadRecord record{std::string(batch.reads[i]), "", ""};
                if (settings.fields.qualities) {
                    record.qualities = std::string(batch.qualities[i]);
                }
                if (settings.fields.annotated()) {
                    record.fields =
                        shown(annotation::readFields(batch.annotations[i], settings.fields),
                              settings.fields);
                }
                records.push_back(record);
            }
        }
        // Called once next has reported the end, and inside the try, so that an error found only
        // at the end is caught like the others.
        batches->finish();
    } catch (const std::runtime_error& failure) {
        // Without a place to put the error, a failed read fails the test. With one, the caller
        // checks the message. In both cases the records read before the error are still returned.
        if (error == nullptr) {
            ADD_FAILURE() << path << ": " << failure.what();
        } else {
            *error = failure.what();
        }
    }
    return records;
}

// For files that should read without fault: no error argument is passed on, so a failure of the
// reader fails the test.
std::vector<std::string> fieldsRead(const std::string& path, const InputSettings& settings) {
    std::vector<std::string> fields;
    for (const ReadRecord& record : readRecords(path, settings)) {
        fields.push_back(record.fields);
    }
    return fields;
}

// placeMate is the mate that the file's place gives to its records, 1 or 2, and 0 where the place
// tells nothing.
InputSettings settingsWith(RecordFields fields, int placeMate = 0) {
    InputSettings settings;
    settings.fields = fields;
    settings.placeMate = placeMate;
    return settings;
}

// The header comes with its "@" and anything after the name. The sequence and qualities are the
// same for each record, since these tests look at headers.
std::string fastqRecord(const std::string& header) {
    return header + "\nACGT\n+\nIIII\n";
}

// A SAM line without reference, position or CIGAR, with ACGT and IIII as its read. The tags are
// given as SAM writes them, separated by tabs, and without any the line ends after the qualities.
std::string samLine(const std::string& name, int flag, const std::string& tags = "") {
    return name + "\t" + std::to_string(flag) + "\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII" +
           (tags.empty() ? "" : "\t" + tags) + "\n";
}

// Declares the read groups g1 and g2, which the records of the tests below refer to.
const std::string samHeader = "@HD\tVN:1.6\tSO:unsorted\n@RG\tID:g1\n@RG\tID:g2\n";

} // namespace

TEST(RecordReading, NamesAndMatesOfFastqAndFastaHeaders) {
    struct Case {
        const char* header;
        int placeMate;
        const char* expected; // name/mate
    };
    // The last number is the mate, so "r1/3/0" is the name r1/3 without a mate. A name keeps its
    // marker only where the marker is not taken as a mate.
    const Case cases[] = {
        {"@r1", 0, "r1/0"},
        {"@r1/1", 0, "r1/1"},
        {"@r1/2 some words", 0, "r1/2"},
        {"@r1/2\tBC:Z:AC", 0, "r1/2"},
        // A marker that is not one of the two mates is part of the name.
        {"@r1/3", 0, "r1/3/0"},
        {"@r1/12", 0, "r1/12/0"},
        {"@r1 1:N:0:ACGT", 0, "r1/1"},
        {"@r1\t2:Y:18:ACGT", 0, "r1/2"},
        {"@r1 2:N:0:1", 0, "r1/2"},
        // Not CASAVA: a mate number that is neither, a control number that is none, a flag
        // that is neither Y nor N, a CASAVA word that is not the first.
        {"@r1 3:N:0:ACGT", 0, "r1/0"},
        {"@r1 1:N:x:ACGT", 0, "r1/0"},
        {"@r1 2:N:0:", 0, "r1/0"},
        {"@r1 1:Q:0:ACGT", 0, "r1/0"},
        {"@r1 x\t1:N:0:ACGT", 0, "r1/0"},
        // The marker comes before the CASAVA word, both before the file's place.
        {"@r1/2 1:N:0:ACGT", 1, "r1/2"},
        {"@r1 2:N:0:ACGT", 1, "r1/2"},
        {"@r1", 2, "r1/2"},
        {"@r1 length=150", 1, "r1/1"},
        {"@", 0, "/0"},
    };
    const TemporaryDirectory directory;
    for (const Case& c : cases) {
        const std::string header = c.header;
        const std::string fastq = directory.file("r.fq", fastqRecord(header));
        // The same header after a ">" in place of the "@", so that both formats have to give the
        // same name and mate.
        const std::string fasta = directory.file("r.fa", ">" + header.substr(1) + "\nACGT\n");
        const InputSettings settings = settingsWith(fieldsOf(true, false), c.placeMate);
        for (const std::string& path : {fastq, fasta}) {
            EXPECT_EQ(fieldsRead(path, settings), std::vector<std::string>{c.expected})
                << c.header << " in " << path;
        }
    }
}

TEST(RecordReading, NamesAndMatesOfSamAndBamRecords) {
    struct Case {
        const char* name;
        int flag;
        const char* expected;
    };
    // In the FLAG 0x1 means paired, 0x40 the first mate and 0x80 the last. So 77, which is 0x1 +
    // 0x4 + 0x8 + 0x40, tells mate 1, and 141, with 0x80 in place of 0x40, tells mate 2.
    const Case cases[] = {
        {"r1", 77, "r1/1"},
        {"r1", 141, "r1/2"},
        {"r1", 4, "r1/0"},
        {"r1", 0x1 | 0x40 | 0x4, "r1/1"},
        {"r1", 0x1 | 0x80 | 0x4, "r1/2"},
        // Without 0x1, and with both bits, the FLAG tells no mate: the marker does.
        {"r1", 0x40 | 0x4, "r1/0"},
        {"r1/2", 0x40 | 0x4, "r1/2"},
        {"r1/1", 0x1 | 0x40 | 0x80 | 0x4, "r1/1"},
        {"r1", 0x1 | 0x40 | 0x80 | 0x4, "r1/0"},
        // The FLAG comes before the marker, which is taken off all the same.
        {"r1/2", 77, "r1/1"},
        {"r1/3", 77, "r1/3/1"},
    };
    const TemporaryDirectory directory;
    // The cases all go into one file, and the expected values are gathered in the same order, so
    // one reading per format checks them all.
    std::string sam = samHeader;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        sam += samLine(c.name, c.flag);
        expected.push_back(c.expected);
    }
    directory.file("r.sam", sam);
    // BAM and CRAM are made from the same SAM, so a difference between formats can come only from
    // how they are stored or read.
    directory.run("samtools view -b -o r.bam r.sam && samtools view -C -o r.cram r.sam");
    // A file's place gives no SAM record a mate.
    const InputSettings settings = settingsWith(fieldsOf(true, false), 2);
    for (const char* file : {"r.sam", "r.bam", "r.cram"}) {
        EXPECT_EQ(fieldsRead(directory.path(file), settings), expected) << file;
    }
}

TEST(RecordReading, EachTagTypeInOneFormFromSamBamCramAndFastq) {
    struct Case {
        const char* tag; // as SAM writes it
        const char* normal;
    };
    // The normal form does not tell how wide BAM stored an integer: the value is written as "i"
    // with no plus sign. Floats carry up to nine significant digits of the single precision value,
    // so 0.1 reads 0.100000001. Hex digits become capitals, while an array keeps its subtype
    // letter.
    const Case cases[] = {
        {"XA:A:c", "A:c"},
        {"XI:i:-5", "i:-5"},                   // BAM c
        {"XJ:i:200", "i:200"},                 // BAM C
        {"XK:i:-30000", "i:-30000"},           // BAM s
        {"XL:i:60000", "i:60000"},             // BAM S
        {"XM:i:-2147483648", "i:-2147483648"}, // BAM i
        {"XN:i:4294967295", "i:4294967295"},   // BAM I
        {"XO:i:+7", "i:7"},
        {"XF:f:1.5", "f:1.5"},
        {"XG:f:0.1", "f:0.100000001"},
        {"XE:f:-2.5e+7", "f:-25000000"},
        {"XZ:Z:ACGT+TTGA x", "Z:ACGT+TTGA x"},
        {"XY:Z:", "Z:"},
        {"XH:H:0aff", "H:0AFF"},
        {"XB:B:c,1,-2", "B:c,1,-2"},
        {"XC:B:C,255", "B:C,255"},
        {"XD:B:s,-300", "B:s,-300"},
        {"XP:B:S,65535,0", "B:S,65535,0"},
        {"XQ:B:i,-2147483648", "B:i,-2147483648"},
        {"XR:B:I,4294967295", "B:I,4294967295"},
        {"XS:B:f,0.5,1e-3", "B:f,0.5,0.00100000005"},
        {"XT:B:c", "B:c"},
    };
    RecordFields fields = fieldsOf(false, false);
    std::string tags;
    std::string expected;
    // A record without the tags, which the FASTQ has no comment for.
    std::string expectedNone;
    std::vector<TagName> names;
    for (const Case& c : cases) {
        names.push_back({c.tag[0], c.tag[1]});
    }
    std::sort(names.begin(), names.end());
    // One loop fills the fields, the SAM text and both expected texts, so that they run in the
    // same order. It must be the order of fields.tags, as shown goes through that array.
    for (const TagName name : names) {
        fields.tags[fields.tagCount++] = name;
        for (const Case& c : cases) {
            // The names in the table are all different, so exactly one case matches each name.
            if (TagName{c.tag[0], c.tag[1]} == name) {
                tags += std::string(tags.empty() ? "" : "\t") + c.tag;
                expected += " " + std::string(name.data(), 2) + "=" + c.normal;
                expectedNone += " " + std::string(name.data(), 2) + "=-";
            }
        }
    }
    const TemporaryDirectory directory;
    // The second record has no tags, so each listed tag has to be reported as absent, and nothing
    // may be carried over from the first record.
    directory.file("r.sam", samHeader + samLine("r1", 4, tags) + samLine("r2", 4));
    // With -T '*' samtools copies the tags into the header lines of the FASTQ and FASTA, where
    // they are parsed from text instead of from BAM's binary form.
    directory.run("samtools view -b -o r.bam r.sam && samtools view -C -o r.cram r.sam && "
                  "samtools fastq -T '*' r.sam > r.fq 2>/dev/null && "
                  "samtools fasta -T '*' r.sam > r.fa 2>/dev/null");
    const InputSettings settings = settingsWith(fields);
    for (const char* file : {"r.sam", "r.bam", "r.cram", "r.fq", "r.fa"}) {
        EXPECT_EQ(fieldsRead(directory.path(file), settings),
                  (std::vector<std::string>{expected, expectedNone}))
            << file;
    }
}

TEST(RecordReading, ReadGroupsAndListedTagsOnly) {
    // Tags that are not listed are not compared; RG is the read group, never a tag.
    const RecordFields fields = fieldsOf(true, true, {{'B', 'C'}, {'R', 'X'}});
    const TemporaryDirectory directory;
    // The tags stand in another order than in the fields, and XX is listed nowhere. The annotation
    // has to follow the order of the fields all the same.
    directory.file("r.sam", samHeader + samLine("r1", 77, "RG:Z:g1\tXX:i:1\tRX:Z:AAC") +
                                samLine("r1", 141, "BC:Z:TT\tRG:Z:g2") + samLine("r2", 4));
    // XX is copied into the FASTQ as well, so the reader of header comments also has to pass over
    // it.
    directory.run("samtools view -b -o r.bam r.sam && samtools fastq -T RG,BC,RX,XX r.sam > "
                  "r.fq 2>/dev/null");
    const std::vector<std::string> expected = {"r1/1 RG=g1 BC=- RX=Z:AAC",
                                               "r1/2 RG=g2 BC=Z:TT RX=-", "r2/0 RG=- BC=- RX=-"};
    for (const char* file : {"r.sam", "r.bam", "r.fq"}) {
        EXPECT_EQ(fieldsRead(directory.path(file), settingsWith(fields)), expected) << file;
    }
}

TEST(RecordReading, CasavaIndexIsTheBarcodeAsSamtoolsImportFilesIt) {
    // A dual index as written, an index that is a sample number, none (no CASAVA word); a BC
    // tag of the comment's own comes before the index.
    const std::string fastq = fastqRecord("@r1 1:N:0:ACGT+TTGA") +
                              fastqRecord("@r2 2:Y:18:ACGT extra") + fastqRecord("@r3 2:N:0:1") +
                              fastqRecord("@r4 1:N:0:") + fastqRecord("@r5 1:N:0:ACGT\tBC:Z:GG");
    const RecordFields fields = fieldsOf(true, false, {{'B', 'C'}});
    const TemporaryDirectory directory;
    const std::string path = directory.file("r.fq", fastq);
    // The third record takes its mate from the word but no barcode, as its index is a number. The
    // fourth has no index at all, so the word is not taken as CASAVA and gives no mate either. In
    // the fifth the tag GG comes before the index ACGT.
    EXPECT_EQ(fieldsRead(path, settingsWith(fields)),
              (std::vector<std::string>{"r1/1 BC=Z:ACGT+TTGA", "r2/2 BC=Z:ACGT", "r3/2 BC=-",
                                        "r4/0 BC=-", "r5/1 BC=Z:GG"}));
    // samtools import -i files the first four the same way.
    directory.file("c.fq", fastq.substr(0, fastq.find("@r5")));
    // The file ends before the fifth record, whose own BC tag the fourth expected entry does not
    // lead up to. What samtools stored as tags and FLAGs is then read back as BAM.
    directory.run("samtools import -i -o c.bam c.fq 2>/dev/null");
    EXPECT_EQ(fieldsRead(directory.path("c.bam"), settingsWith(fields)),
              (std::vector<std::string>{"r1/1 BC=Z:ACGT+TTGA", "r2/2 BC=Z:ACGT", "r3/2 BC=-",
                                        "r4/0 BC=-"}));
}

TEST(RecordReading, FastqPairAgreesWithItsUnalignedBam) {
    const std::string r1 = fastqRecord("@a/1\tBC:Z:AC") + fastqRecord("@b/1\tRX:Z:GG");
    const std::string r2 = fastqRecord("@a/2\tBC:Z:AC") + fastqRecord("@b/2");
    const RecordFields fields = fieldsOf(true, false, {{'B', 'C'}, {'R', 'X'}});
    const TemporaryDirectory directory;
    directory.file("r1.fq", r1);
    directory.file("r2.fq", r2);
    directory.file("p1.fq", fastqRecord("@a 1:N:0:AC") + fastqRecord("@b"));
    directory.file("p2.fq", fastqRecord("@a") + fastqRecord("@b"));
    directory.run("samtools import -T '*' -1 r1.fq -2 r2.fq -o r.bam 2>/dev/null");
    // The two files are read one after the other, and their records are gathered in one list to
    // stand against the single BAM.
    std::vector<std::string> fastqFields =
        fieldsRead(directory.path("r1.fq"), settingsWith(fields));
    for (const std::string& field : fieldsRead(directory.path("r2.fq"), settingsWith(fields))) {
        fastqFields.push_back(field);
    }
    std::vector<std::string> bamFields = fieldsRead(directory.path("r.bam"), settingsWith(fields));
    // The FASTQ files give first all records of mate 1 and then all of mate 2, which need not be
    // the order in the BAM. Sorting both lists leaves only the contents to compare.
    std::sort(fastqFields.begin(), fastqFields.end());
    std::sort(bamFields.begin(), bamFields.end());
    EXPECT_EQ(bamFields, fastqFields);
    // Checked against written values as well, since two lists with the same mistake would still
    // agree.
    EXPECT_EQ(fastqFields, (std::vector<std::string>{"a/1 BC=Z:AC RX=-", "a/2 BC=Z:AC RX=-",
                                                     "b/1 BC=- RX=Z:GG", "b/2 BC=- RX=-"}));
    // Names without markers take the mate of the file's place, unless a CASAVA word tells it.
    EXPECT_EQ(fieldsRead(directory.path("p1.fq"), settingsWith(fieldsOf(true, false), 2)),
              (std::vector<std::string>{"a/1", "b/2"}));
}

TEST(RecordReading, MalformedTagsAreErrorsNamingTheFileAndTheRecord) {
    struct Case {
        const char* comment;
        const char* fault; // empty: no fault
    };
    // The integers just outside the range are tried on both sides: 4294967296 is 2^32, one more
    // than the largest taken, and -2147483649 is one less than the smallest. For arrays 128 is one
    // more than subtype c holds, and -1 one less than C does.
    const Case cases[] = {
        {"XX:q:5", "the tag XX: its type is not one of AifZHB"},
        {"XX:i", "the tag XX: it is not of the form XX:T:value"},
        {"XX:", "the tag XX: it is not of the form XX:T:value"},
        {"XX:ii:5", "the tag XX: it is not of the form XX:T:value"},
        {"XX:i:4294967296", "the tag XX: its value is not an integer in [-2^31, 2^32)"},
        {"XX:i:-2147483649", "the tag XX: its value is not an integer in [-2^31, 2^32)"},
        {"XX:i:12a", "the tag XX: its value is not an integer in [-2^31, 2^32)"},
        {"XX:i:", "the tag XX: its value is not an integer in [-2^31, 2^32)"},
        {"XX:i:+-1", "the tag XX: its value is not an integer in [-2^31, 2^32)"},
        {"XX:f:abc", "the tag XX: its value is not a float"},
        {"XX:f:1e", "the tag XX: its value is not a float"},
        {"XX:f:inf", "the tag XX: its value is not a float"},
        {"XX:f:1e39", "the tag XX: its value is not a float"},
        {"XX:A:ab", "the tag XX: its value is not one printable character"},
        {"XX:A: ", "the tag XX: its value is not one printable character"},
        {"XX:H:abc", "the tag XX: its value has an odd number of hex digits"},
        {"XX:H:zz", "the tag XX: its value is not hex digits"},
        {"XX:B:q,1", "the tag XX: its array's subtype is not one of cCsSiIf"},
        {"XX:B:", "the tag XX: its array's subtype is not one of cCsSiIf"},
        {"XX:B:c,128", "the tag XX: an array value is not an integer its subtype holds"},
        {"XX:B:C,-1", "the tag XX: an array value is not an integer its subtype holds"},
        {"XX:B:c,1,,2", "the tag XX: an array value is not an integer its subtype holds"},
        {"XX:B:c1", "the tag XX: its array's values are not separated by ','"},
        {"XX:B:f,x", "the tag XX: an array value is not a float"},
        {"BC:Z:A\tBC:Z:C", "the tag BC: it is given twice"},
        {"RG:i:5", "the tag RG: the read group is not text (type Z)"},
        // Words of other shapes are not tags.
        {"length=150", ""},
        {"12:34:56", ""},
        {"X:i:5", ""},
        {"1X:i:5", ""},
        // Tags that are not listed may come twice.
        {"XY:Z:A\tXY:Z:B", ""},
    };
    // Only BC is listed. XX is not, yet a malformed XX is an error all the same, while giving a
    // tag twice is an error only for one that is listed.
    const RecordFields fields = fieldsOf(true, true, {{'B', 'C'}});
    const TemporaryDirectory directory;
    for (const Case& c : cases) {
        const std::string path = directory.file(
            "r.fq", fastqRecord("@r1") + "\n" + fastqRecord(std::string("@r2 ") + c.comment));
        std::string error;
        const auto records = readRecords(path, settingsWith(fields), &error);
        const std::string fault = c.fault;
        if (fault.empty()) {
            EXPECT_EQ(error, "") << c.comment;
            // Where there is no fault, both records must still arrive, so a word that is not a tag
            // may not cost the record either.
            EXPECT_EQ(records.size(), 2u) << c.comment;
        } else {
            EXPECT_EQ(error, "malformed record 2 in '" + path + "': line 6: " + fault) << c.comment;
        }
    }
    // Without tags or read groups the comments are not looked at.
    const std::string path = directory.file("r.fq", fastqRecord("@r1 XX:q:5"));
    // XX:q:5 is a fault in the cases above, but here only names are asked for, so it passes.
    EXPECT_EQ(fieldsRead(path, settingsWith(fieldsOf(true, false))),
              std::vector<std::string>{"r1/0"});
}

TEST(RecordReading, AlignmentTagFaultsNameTheFileAndTheRecord) {
    const RecordFields fields = fieldsOf(false, true, {{'B', 'C'}});
    struct Case {
        const char* tags;
        const char* fault;
    };
    const Case cases[] = {
        {"BC:Z:A\tBC:Z:C", "the tag BC: it is given twice"},
        {"RG:Z:g1\tRG:Z:g2", "the tag RG: it is given twice"},
        {"RG:i:5", "the tag RG: the read group is not text (type Z)"},
    };
    const TemporaryDirectory directory;
    for (const Case& c : cases) {
        // The fault is put in the second record, so that the number and the name in the message
        // are both checked. Records of alignment files are named in it, where FASTQ gives a line.
        directory.file("r.sam", samHeader + samLine("r1", 4) + samLine("r2", 4, c.tags));
        directory.run("samtools view -b -o r.bam r.sam 2>/dev/null");
        for (const char* file : {"r.sam", "r.bam"}) {
            const std::string path = directory.path(file);
            std::string error;
            // The records are not needed, only the error. Were none raised, the text would stay
            // empty and the check below would fail.
            readRecords(path, settingsWith(fields), &error);
            EXPECT_EQ(error, "malformed record 2 ('r2') in '" + path + "': " + c.fault)
                << c.tags << " in " << file;
        }
    }
}

TEST(RecordReading, ReverseStrandRecordsAsSequenced) {
    struct Case {
        int flag;
        bool asSequenced;
        const char* bases;
        const char* qualities;
    };
    // The read ACGRTN with qualities ABCDEF; IUPAC letters pair without loss.
    const Case cases[] = {
        {0, true, "ACGRTN", "ABCDEF"},  {16, false, "ACGRTN", "ABCDEF"},
        {16, true, "NAYCGT", "FEDCBA"}, {16 | 0x4, true, "NAYCGT", "FEDCBA"},
        {4, true, "ACGRTN", "ABCDEF"},
    };
    const TemporaryDirectory directory;
    for (const Case& c : cases) {
        // The line is written out here rather than by samLine, whose ACGT is its own reverse
        // complement and would look the same turned or not.
        directory.file("r.sam", std::string("r1\t") + std::to_string(c.flag) +
                                    "\t*\t0\t0\t*\t*\t0\t0\tACGRTN\tABCDEF\n");
        directory.run("samtools view -b -o r.bam r.sam 2>/dev/null");
        RecordFields fields;
        fields.qualities = true;
        fields.asSequenced = c.asSequenced;
        for (const char* file : {"r.sam", "r.bam"}) {
            const auto records = readRecords(directory.path(file), settingsWith(fields));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].bases, c.bases) << c.flag << " in " << file;
            EXPECT_EQ(records[0].qualities, c.qualities) << c.flag << " in " << file;
        }
        // Without qualities the bases turn all the same.
        fields.qualities = false;
        EXPECT_EQ(readRecords(directory.path("r.bam"), settingsWith(fields))[0].bases, c.bases);
    }
    // FASTQ is taken as written.
    RecordFields fields;
    // asSequenced changes nothing here, as FASTQ has no strand to undo.
    fields.asSequenced = true;
    const std::string path = directory.file("r.fq", "@r1\nACGRTN\n+\nABCDEF\n");
    EXPECT_EQ(readRecords(path, settingsWith(fields))[0].bases, "ACGRTN");
}

TEST(RecordReading, FastqReadInPartsGivesTheAnnotationsAndErrorsOfOneReader) {
    // About 1.5 MB of records with names, mates and tags, in parts of 256 KiB; then the same
    // file with a malformed tag deep in it.
    std::string text;
    constexpr std::size_t count = 6000;
    // The markers, the barcode's length and the letters repeat with periods of 3, 7 and 4, so
    // neighbouring records differ, and XI holds the record's index. A record out of place or
    // joined wrongly at the edge of a part would show.
    for (std::size_t i = 0; i < count; ++i) {
        text += "@read" + std::to_string(i) +
                (i % 3 == 0   ? "/1"
                 : i % 3 == 1 ? "/2"
                              : "") +
                "\tBC:Z:" + std::string(1 + i % 7, "ACGT"[i % 4]) + "\tXI:i:" + std::to_string(i) +
                "\n" + std::string(100, "ACGT"[i % 4]) + "\n+\n" + std::string(100, 'I') + "\n";
    }
    // 5000 leaves a remainder of 2 by 3, so this name has no marker and the tab follows it
    // directly. The tab also keeps the search from stopping at a longer name.
    const std::size_t faulty = text.find("@read5000\t");
    std::string damaged = text;
    // The search begins at the faulty record, so its own XI is changed and no earlier one. The new
    // text is as long as the old, so no later byte moves.
    damaged.replace(damaged.find("XI:i:", faulty), 5, "XI:q:");
    const RecordFields fields = fieldsOf(true, true, {{'B', 'C'}, {'X', 'I'}});
    const TemporaryDirectory directory;
    for (const std::string& bytes : {text, damaged}) {
        const std::string path = directory.file("r.fq", bytes);
        InputSettings settings = settingsWith(fields, 1);
        settings.parsers = 4;
        settings.parsingMemory = std::uint64_t(64) << 20;
        settings.parts = PartSizes{256 << 10, 2 << 20, 4, 3};
        std::string oneError;
        std::string partsError;
        // The settings without parsers or part sizes give the result that the reading in parts is
        // held against.
        const std::vector<ReadRecord> first = readRecords(path, settingsWith(fields, 1), &oneError);
        RecognisedInput input = recogniseInput(path);
        settings.reading = planReading(input.shape, settings);
        // Makes sure that these settings do lead to the reader in parts. If the plan chose the
        // plain reader, the comparison below would hold that reader against itself. The reader
        // opened here is dropped at once, and readRecords opens its own.
        EXPECT_NE(dynamic_cast<SplitFastqReader*>(openReadFile(std::move(input), settings).get()),
                  nullptr);
        const std::vector<ReadRecord> parts = readRecords(path, settings, &partsError);
        // For the undamaged text both are empty. For the damaged one the parts must name the same
        // record and line as one reader, although a part begins in the middle of the file.
        EXPECT_EQ(partsError, oneError);
        if (bytes == damaged) {
            EXPECT_EQ(oneError, "malformed record 5001 in '" + path +
                                    "': line 20001: the tag XI: its type is not one of AifZHB");
            continue;
        }
        // Both sizes are checked first, as the loop indexes both lists up to count.
        ASSERT_EQ(parts.size(), count);
        ASSERT_EQ(first.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(parts[i].fields, first[i].fields) << i;
        }
        // Index 5 has no marker (5 % 3 is 2), so its mate 1 comes from the file's place. Its
        // barcode is 1 + 5 % 7 = 6 letters, each "ACGT"[1], a C. Index 4 has the marker /2 and
        // five A's.
        EXPECT_EQ(parts[5].fields, "read5/1 RG=- BC=Z:CCCCCC XI=i:5");
        EXPECT_EQ(parts[4].fields, "read4/2 RG=- BC=Z:AAAAA XI=i:4");
    }
}

TEST(RecordReading, RecordsWithoutTheFieldsCarryNoAnnotation) {
    // readRecords checks that no batch of unannotated records hands annotations over.
    const TemporaryDirectory directory;
    // The record has a marker, a paired FLAG and a tag, so there is something to annotate if a
    // reader did so without being asked.
    directory.file("r.sam", samHeader + samLine("r1/1", 77, "BC:Z:AC"));
    directory.run("samtools view -b -o r.bam r.sam && samtools fastq -T BC r.sam > r.fq "
                  "2>/dev/null");
    RecordFields fields;
    fields.qualities = true;
    for (const char* file : {"r.sam", "r.bam", "r.fq"}) {
        const auto records = readRecords(directory.path(file), settingsWith(fields));
        ASSERT_EQ(records.size(), 1u) << file;
        EXPECT_EQ(records[0].bases + records[0].qualities, "ACGTIIII") << file;
    }
}

TEST(RecordReading, DamagedAuxDataIsAnErrorNotAReadPastTheRecord) {
    // Aux bytes as a damaged BAM might hold them, after a whole field; each reaches past the
    // record's end, or has a type BAM does not know.
    struct Case {
        const char* name;
        std::string aux;
    };
    // An aux field is a two letter name, a type byte and the value. The lengths are given because
    // some values hold zero bytes, which would end a plain literal early. The double has 4 of its
    // 8 bytes, the cut count 2 of its 4, and the array after it claims 3 values where 2 bytes
    // follow.
    const Case cases[] = {
        {"one byte", std::string("X", 1)},
        {"a name alone", std::string("XZ", 2)},
        {"text without its end", std::string("XZZabc", 6)},
        {"an integer cut short", std::string("XIi\x01\x02", 5)},
        {"a double cut short", std::string("XDd\x01\x02\x03\x04", 7)},
        {"an array's count cut short", std::string("XBBc\x01\x00", 6)},
        {"an array of more values than bytes", std::string("XBBc\x03\x00\x00\x00\x01\x02", 10)},
        {"an array of an unknown subtype", std::string("XBBq\x01\x00\x00\x00\x01", 9)},
        {"an unknown type", std::string("XQq\x01", 4)},
    };
    const SamHeaderPtr header(sam_hdr_init());
    const BamRecordPtr record = newBamRecord();
    // Of the names in the cases only XB is listed, so damage in a field that is not asked for has
    // to be found as well.
    const RecordFields fields = fieldsOf(true, true, {{'X', 'B'}});
    for (const Case& c : cases) {
        const std::string whole("XAAc", 4);
        const std::string aux = whole + c.aux;
        // bam_set1 fills the record afresh for each case. Its last argument only sets room aside
        // for aux data, without counting it in l_data.
        ASSERT_GE(bam_set1(record.get(), 2, "r1", 4, -1, -1, 0, 0, nullptr, -1, -1, 0, 4, "ACGT",
                           nullptr, aux.size()),
                  0);
        // The bytes go into the room just set aside, directly after the qualities, and l_data is
        // raised afterwards to take them in. Writing them by hand is what allows a field that the
        // library's own calls would not build.
        std::memcpy(record->data + record->l_data, aux.data(), aux.size());
        record->l_data += static_cast<int>(aux.size());
        // A new batch for each case, so that the message counts the record as number 1.
        AlignmentBatch batch("f.bam", fields);
        try {
            batch.add(*record, *header);
            // Reached only if add did not throw, which means that the damaged field was accepted.
            ADD_FAILURE() << c.name << ": taken";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "primary record 1 ('r1') in 'f.bam' has damaged aux data")
                << c.name;
        }
    }
    // The whole field alone is taken.
    ASSERT_GE(
        bam_set1(record.get(), 2, "r1", 4, -1, -1, 0, 0, nullptr, -1, -1, 0, 4, "ACGT", nullptr, 0),
        0);
    // Here the library appends the field itself, as XB with type A and the value c, so the record
    // is well formed and the same batch code must accept it.
    ASSERT_EQ(bam_aux_append(record.get(), "XB", 'A', 1, reinterpret_cast<const uint8_t*>("c")), 0);
    AlignmentBatch batch("f.bam", fields);
    batch.add(*record, *header);
    RecordBatch records;
    // The annotation is read below, so the test has to stop here if no batch is handed over.
    ASSERT_TRUE(batch.handOver(records));
    EXPECT_EQ(shown(annotation::readFields(records.annotations[0], fields), fields),
              "r1/0 RG=- XB=A:c");
}
