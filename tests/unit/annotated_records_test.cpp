// Records with an annotation (a name and mate, a read group, tags) through the held reads, the
// sorted runs, the merge and the walk: every stage puts them in the one order (bases, then
// qualities, then annotation), and gives each back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "SortedReadsForTests.hpp"
#include "answer/DifferenceListing.hpp"
#include "answer/ReadSetComparison.hpp"
#include "drisk/SequenceCodes.hpp"
#include "driver/ProcessSetup.hpp"
#include "driver/RunPlan.hpp"
#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReads.hpp"
#include "readset/HeldReadsCursor.hpp"
#include "readset/MergedReads.hpp"
#include "readset/ReadSetLoader.hpp"
#include "readset/RunFormat.hpp"

#include "RunDirectory.hpp"

#include "VectorReadSets.hpp"

namespace {

// What a reader found in one record.
struct Record {
    std::string bases;
    std::string qualities;
    std::string name;
    int mate = 0;
    const char* readGroup = nullptr; // none: no RG
    const char* barcode = nullptr;   // none: no BC tag; else its "Z:..." text
};

RecordFields fieldsOf(bool qualities, bool names, bool readGroups, bool barcode) {
    RecordFields fields;
    fields.qualities = qualities;
    fields.names = names;
    fields.readGroups = readGroups;
    if (barcode) {
        fields.tags[0] = {'B', 'C'};
        fields.tagCount = 1;
    }
    return fields;
}

std::string annotationOf(const Record& record, RecordFields fields) {
    std::string annotation;
    if (fields.names) {
        annotation::appendName(annotation, record.name, record.mate);
    }
    if (fields.readGroups) {
        record.readGroup ? annotation::appendText(annotation, record.readGroup)
                         : annotation::appendAbsent(annotation);
    }
    if (fields.tagCount > 0) {
        record.barcode ? annotation::appendText(annotation, record.barcode)
                       : annotation::appendAbsent(annotation);
    }
    return annotation;
}

// The record as held and streamed: its bases and qualities in canonical form (or as they are),
// its annotation and the annotation's length, where it has one.
std::string heldForm(const Record& record, RecordFields fields) {
    const std::size_t n = record.bases.size();
    std::string bases(n, '\0');
    std::string qualities = fields.qualities ? std::string(n, '\0') : std::string();
    if (fields.asSequenced) {
        bases = record.bases;
        qualities = fields.qualities ? record.qualities : "";
    } else if (fields.qualities) {
        canonical::writeCanonicalRecord(record.bases, record.qualities, bases.data(),
                                        qualities.data());
    } else {
        bases = canonical::canonicalRead(record.bases);
    }
    if (!fields.annotated()) {
        return bases + qualities;
    }
    const std::string annotation = annotationOf(record, fields);
    std::string held = bases + qualities + annotation + std::string(4, '\0');
    writeAnnotationLength(annotation.size(), &held[held.size() - 4]);
    return held;
}

// The order every stage must give, told apart from compareRecords: by bases, then qualities,
// then annotation, each as strings.
std::vector<std::string> modelOrder(const std::vector<Record>& records, RecordFields fields) {
    std::vector<std::string> held;
    for (const Record& record : records) {
        held.push_back(heldForm(record, fields));
    }
    auto key = [fields](const std::string& record) {
        const RecordParts parts = splitRecord(record, fields);
        return std::make_tuple(parts.bases, parts.qualities, parts.annotation);
    };
    std::sort(held.begin(), held.end(),
              [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return held;
}

std::string randomOf(std::mt19937& random, std::size_t n, const std::string& alphabet) {
    std::string text(n, 'A');
    for (char& c : text) {
        c = alphabet[random() % alphabet.size()];
    }
    return text;
}

// Every byte value, which no compressor shrinks when drawn at random.
std::string edgeLetters() {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    return all;
}

// The record as the other strand reads it: its bases reverse-complemented, its qualities
// reversed.
Record otherStrand(Record record) {
    std::string bases;
    for (auto at = record.bases.rbegin(); at != record.bases.rend(); ++at) {
        bases.push_back(
            static_cast<char>(drisk::utils::basePartner[static_cast<unsigned char>(*at)]));
    }
    record.bases = bases;
    std::reverse(record.qualities.begin(), record.qualities.end());
    return record;
}

// Records that differ in one field each from a few others: the name, the mate, the read group,
// the tag (or its absence), the qualities, the strand; bases that tie across the lead and past
// it, bases that are prefixes of others, a name long enough for a two-byte length; and copies.
std::vector<Record> recordTable() {
    std::mt19937 random(28);
    std::vector<Record> records;
    const std::string shared = randomOf(random, 24, "ACGT");
    const std::vector<std::string> bases = {
        "",
        "A",
        "ACGT",
        shared.substr(0, 15),
        shared.substr(0, 16),
        shared.substr(0, 17),
        shared,
        shared + "N",
        shared + "A",
        "ACGTNACGT",
        "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT",
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", // the reverse complement of the one above
        randomOf(random, 150, "ACGT"),
    };
    for (const std::string& read : bases) {
        const std::string qualities = randomOf(random, read.size(), "#+5?FI");
        const Record plain{read, qualities, "read1", 1, "lane1", "Z:ACGT"};
        records.push_back(plain);
        records.push_back(plain); // a copy
        Record other = plain;
        other.name = "read2";
        records.push_back(other);
        other = plain;
        other.name = "read1x"; // one name a prefix of another
        records.push_back(other);
        other = plain;
        other.name = std::string(200, 'n');
        records.push_back(other);
        for (const int mate : {0, 2}) {
            other = plain;
            other.mate = mate;
            records.push_back(other);
        }
        other = plain;
        other.readGroup = "lane2";
        records.push_back(other);
        other = plain;
        other.readGroup = nullptr;
        records.push_back(other);
        other = plain;
        other.readGroup = ""; // an empty read group is not none
        records.push_back(other);
        other = plain;
        other.barcode = "Z:ACGA";
        records.push_back(other);
        other = plain;
        other.barcode = nullptr;
        records.push_back(other);
        if (!read.empty()) {
            other = plain;
            other.qualities[0] = other.qualities[0] == 'I' ? '#' : 'I';
            records.push_back(other);
        }
        records.push_back(otherStrand(plain));
    }
    return records;
}

// The field sets that annotate records, each with and without qualities.
std::vector<RecordFields> annotatedFieldSets() {
    std::vector<RecordFields> sets;
    for (const bool qualities : {false, true}) {
        sets.push_back(fieldsOf(qualities, true, false, false));
        sets.push_back(fieldsOf(qualities, false, true, false));
        sets.push_back(fieldsOf(qualities, false, false, true));
        sets.push_back(fieldsOf(qualities, true, true, true));
    }
    return sets;
}

std::string describe(RecordFields fields) {
    std::ostringstream text;
    text << "qualities " << fields.qualities << " names " << fields.names << " read groups "
         << fields.readGroups << " tags " << fields.tagCount << " as sequenced "
         << fields.asSequenced;
    return text.str();
}

// A batch of the records as a reader hands them over; the strings it views stay in `memory`.
struct Batch {
    std::vector<std::string> annotations;
    RecordBatch batch;
};

void fillBatch(const std::vector<Record>& records, RecordFields fields, Batch& out) {
    out.annotations.clear();
    for (const Record& record : records) {
        out.annotations.push_back(annotationOf(record, fields));
    }
    out.batch.clear();
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.batch.reads.push_back(records[i].bases);
        if (fields.qualities) {
            out.batch.qualities.push_back(records[i].qualities);
        }
        out.batch.annotations.push_back(out.annotations[i]);
    }
}

std::vector<std::string> heldOrder(const std::vector<Record>& records, RecordFields fields) {
    Batch batch;
    fillBatch(records, fields, batch);
    HeldReads held;
    for (std::size_t i = 0; i < batch.batch.size(); ++i) {
        held.appendRecord(batch.batch, i, fields, false);
    }
    held.sort(fields);
    std::vector<std::string> order;
    std::string buffer;
    for (std::size_t i = 0; i < held.count(); ++i) {
        order.emplace_back(held.read(i, buffer));
    }
    return order;
}

SortedRun writeRun(const std::vector<std::string>& records, const std::string& dir,
                   std::size_t blockBytes, RecordFields fields, std::size_t blocksCompressing = 1) {
    RunWriter writer(dir, blockBytes, fields, blocksCompressing);
    for (const std::string& record : records) {
        writer.append(record);
    }
    return writer.finish();
}

} // namespace

TEST(AnnotatedRecords, HeldRecordsSortInTheOrderOfBasesQualitiesAndAnnotation) {
    const std::vector<Record> records = recordTable();
    for (const RecordFields& fields : annotatedFieldSets()) {
        const std::vector<std::string> model = modelOrder(records, fields);
        EXPECT_EQ(heldOrder(records, fields), model) << describe(fields);
        // The one comparison agrees with the model on every pair, and says equal only of equal
        // bytes.
        for (std::size_t i = 0; i < model.size(); ++i) {
            for (std::size_t j = 0; j < model.size(); ++j) {
                const int order = canonical::compareRecords(model[i], model[j], fields);
                const int expected = model[i] == model[j] ? 0 : i < j ? -1 : 1;
                ASSERT_EQ(order < 0   ? -1
                          : order > 0 ? 1
                                      : 0,
                          expected)
                    << describe(fields) << " records " << i << " and " << j;
            }
        }
    }
}

// Records equal but for one field are distinct records; a copy and a record read from the other
// strand are the same record, unless the bases are taken as sequenced.
TEST(AnnotatedRecords, OnlyEqualFieldsMakeEqualRecords) {
    const Record plain{"ACGTTGCAAGGC", "IIIIFFFF####", "read1", 1, "lane1", "Z:ACGT"};
    const RecordFields fields = fieldsOf(true, true, true, true);
    RecordFields asSequenced = fields;
    asSequenced.asSequenced = true;
    struct Case {
        const char* change;
        Record record;
        bool same;
        bool sameAsSequenced;
    };
    std::vector<Case> cases = {{"a copy", plain, true, true},
                               {"the other strand", otherStrand(plain), true, false}};
    Record other = plain;
    other.name = "read2";
    cases.push_back({"the name", other, false, false});
    other = plain;
    other.mate = 2;
    cases.push_back({"the mate", other, false, false});
    other = plain;
    other.readGroup = "lane2";
    cases.push_back({"the read group", other, false, false});
    other = plain;
    other.barcode = nullptr;
    cases.push_back({"the tag", other, false, false});
    for (const Case& c : cases) {
        EXPECT_EQ(heldOrder({plain, c.record}, fields) == heldOrder({plain, plain}, fields), c.same)
            << c.change;
        EXPECT_EQ(heldOrder({plain, c.record}, asSequenced) ==
                      heldOrder({plain, plain}, asSequenced),
                  c.sameAsSequenced)
            << c.change;
    }
}

// The bases of an annotated record after the lead, where all are A, C, G and T, are held four to
// a byte after the count of them, where that saves bytes; its qualities and its annotation after
// them as they are. Held so or not, a record is the same as another, in one set and across
// two, exactly where their records are.
TEST(AnnotatedRecords, PackedBasesOfRecordsWithAnAnnotation) {
    const std::vector<Record> records = recordTable();
    for (const RecordFields& fields : annotatedFieldSets()) {
        const std::vector<std::string> model = modelOrder(records, fields);
        std::vector<Record> reversed(records.rbegin(), records.rend());
        Batch forward;
        Batch backward;
        fillBatch(records, fields, forward);
        fillBatch(reversed, fields, backward);
        HeldReads x;
        HeldReads y;
        for (std::size_t i = 0; i < records.size(); ++i) {
            x.appendRecord(forward.batch, i, fields, false);
            y.appendRecord(backward.batch, i, fields, false);
        }
        x.sort(fields);
        y.sort(fields);
        for (std::size_t i = 0; i < model.size(); ++i) {
            for (std::size_t j = 0; j < model.size(); ++j) {
                ASSERT_EQ(x.sameRead(i, y, j), model[i] == model[j])
                    << describe(fields) << " records " << i << " and " << j;
            }
        }
    }
    struct Case {
        std::size_t bases;
        bool packed;
    };
    const RecordFields fields = fieldsOf(true, true, false, false);
    for (const Case& c : {Case{22, false}, Case{23, true}, Case{150, true}}) {
        std::mt19937 random(3);
        const Record record{randomOf(random, c.bases, "ACGT"),
                            std::string(c.bases, 'I'),
                            "r1",
                            1,
                            nullptr,
                            nullptr};
        const std::vector<Record> one = {record}; // which the batch views
        Batch batch;
        fillBatch(one, fields, batch);
        HeldReads held;
        held.appendRecord(batch.batch, 0, fields, true);
        const std::size_t tail =
            c.bases + batch.annotations[0].size() + RecordFields::annotationLengthBytes;
        const std::size_t rest = c.bases - 16;
        EXPECT_EQ(held.bytes(),
                  HeldReads::bytesOf(0) + tail + (c.packed ? 4 + (rest + 3) / 4 : rest))
            << c.bases;
        std::string buffer;
        std::string length(4, '\0');
        length[0] = static_cast<char>(batch.annotations[0].size());
        EXPECT_EQ(held.read(0, buffer),
                  record.bases + record.qualities + batch.annotations[0] + length)
            << c.bases;
    }
}

// As sequenced, a record is held with its bases and qualities as the reader gave them, in the
// same order as canonical records are, and with or without an annotation.
TEST(AnnotatedRecords, RecordsAsSequencedAreHeldAsTheyCame) {
    const std::vector<Record> records = recordTable();
    std::vector<RecordFields> sets = annotatedFieldSets();
    sets.push_back(fieldsOf(false, false, false, false));
    sets.push_back(fieldsOf(true, false, false, false));
    for (RecordFields fields : sets) {
        fields.asSequenced = true;
        EXPECT_EQ(heldOrder(records, fields), modelOrder(records, fields)) << describe(fields);
    }
    // The readers' canonical forms are not asked for where the bases are held as they come.
    LoadSettings settings;
    settings.input.fields.asSequenced = true;
    EXPECT_EQ(loadInputSettings(settings).readForm, nullptr);
    EXPECT_EQ(loadInputSettings(settings).recordForm, nullptr);
}

// A run of annotated records gives back every byte of every record, whatever the blocks, also
// with several blocks compressed at once; and merged from several runs and held reads, the
// records come in the one order.
TEST(AnnotatedRecords, RunsAndMergesGiveTheRecordsBackWholeAndInOrder) {
    const std::vector<Record> records = recordTable();
    RunDir dir;
    for (const RecordFields& fields : annotatedFieldSets()) {
        const std::vector<std::string> model = modelOrder(records, fields);
        for (const std::size_t blocksCompressing : {1, 3}) {
            for (const std::size_t blockBytes :
                 {std::size_t(1), std::size_t(100), std::size_t(4096), std::size_t(1) << 24}) {
                RunReader reader(writeRun(model, dir.path(), blockBytes, fields, blocksCompressing),
                                 dir.path());
                EXPECT_EQ(readAll(reader), model)
                    << describe(fields) << " block " << blockBytes << " " << blocksCompressing;
            }
        }
        // Every third record in one run, and so on, the last third held.
        std::vector<std::vector<Record>> parts(3);
        for (std::size_t i = 0; i < records.size(); ++i) {
            parts[i % 3].push_back(records[i]);
        }
        std::vector<std::unique_ptr<SortedReadStream>> sources;
        std::vector<std::string> partOrder[2];
        for (std::size_t part = 0; part < 2; ++part) {
            partOrder[part] = heldOrder(parts[part], fields);
            sources.push_back(std::make_unique<RunReader>(
                writeRun(partOrder[part], dir.path(), 256, fields), dir.path()));
        }
        Batch batch;
        fillBatch(parts[2], fields, batch);
        HeldReads held;
        for (std::size_t i = 0; i < batch.batch.size(); ++i) {
            held.appendRecord(batch.batch, i, fields, false);
        }
        held.sort(fields);
        sources.push_back(std::make_unique<HeldReadsCursor>(held));
        MergedReads merged(std::move(sources), fields);
        EXPECT_EQ(readAll(merged), model) << describe(fields);
    }
}

TEST(AnnotatedRecords, AnyChangedByteOfARunOfAnnotatedRecordsIsAnError) {
    const RecordFields fields = fieldsOf(true, true, true, true);
    const std::vector<std::string> records =
        modelOrder({{"AAAAAAAACCCC", "IIIIIIIIIIII", "r1", 1, "lane1", "Z:AC"},
                    {"AAAAAAAACCCC", "IIIIIIIIIIII", "r1", 2, "lane1", "Z:AC"},
                    {"ACGTN", "#####", std::string(150, 'x'), 0, nullptr, nullptr},
                    {"GGGG", "FFFF", "r3", 1, "", "Z:"}},
                   fields);
    RunDir dir;
    const std::string prefix = "damaged sorted reads in '" + dir.path() + "': ";
    const std::uint64_t size = writeRun(records, dir.path(), 40, fields).bytes;
    for (std::uint64_t at = 0; at < size; ++at) {
        for (const unsigned char flip : {0x01, 0x80}) {
            SortedRun run = writeRun(records, dir.path(), 40, fields);
            unsigned char byte = 0;
            ASSERT_EQ(pread(run.file.fd(), &byte, 1, static_cast<off_t>(at)), 1);
            byte ^= flip;
            ASSERT_EQ(pwrite(run.file.fd(), &byte, 1, static_cast<off_t>(at)), 1);
            std::string message;
            try {
                RunReader reader(std::move(run), dir.path());
                readAll(reader);
            } catch (const std::exception& error) {
                message = error.what();
            }
            EXPECT_EQ(message.substr(0, prefix.size()), prefix)
                << "byte " << at << " ^ " << int(flip) << ": '" << message << "'";
        }
    }
}

// A run of records that carry no annotation is written as it was before records had one: its
// blocks hold the bases and the qualities alone.
TEST(AnnotatedRecords, RunsWithoutAnAnnotationTakeNoBytesForOne) {
    RunDir dir;
    const std::vector<std::string> records = {"ACGTIIII", "GGGG####"};
    const SortedRun withQualities =
        writeRun(records, dir.path(), 4096, fieldsOf(true, false, false, false));
    // The header, the side stream's two lengths and its 8 bytes as they are, and each record's
    // two lengths and packed bases.
    EXPECT_EQ(withQualities.bytes, 24u + 2 + 8 + 2 * 3);
    const SortedRun reads = writeRun({"ACGT", "GGGG"}, dir.path(), 4096, RecordFields());
    EXPECT_EQ(reads.bytes, 24u + 2 * 3);
}

// A load under any budget, with runs spilled and merged in passes, gives the records of its
// batches in the one order; the held reads count their annotations against the budget.
TEST(AnnotatedRecords, ALoadWithinAnyBudgetGivesTheSortedRecords) {
    class Batches : public ReadBatches {
    public:
        Batches(const std::vector<Record>& records, RecordFields fields)
            : records_(records), fields_(fields) {}
        InputKind kind() const override { return InputKind{"SAM", "plain"}; }
        bool next(RecordBatch& batch) override {
            const std::size_t from = next_;
            next_ = std::min(records_.size(), next_ + 97);
            slice_.assign(records_.begin() + static_cast<std::ptrdiff_t>(from),
                          records_.begin() + static_cast<std::ptrdiff_t>(next_));
            fillBatch(slice_, fields_, batch_);
            batch = batch_.batch;
            return from < next_;
        }
        void finish() override {}

    private:
        const std::vector<Record>& records_;
        RecordFields fields_;
        std::size_t next_ = 0;
        std::vector<Record> slice_; // which the batch views
        Batch batch_;
    };
    std::vector<Record> records;
    std::mt19937 random(5);
    const std::vector<Record> table = recordTable();
    for (int i = 0; i < 20; ++i) {
        for (Record record : table) {
            record.name += std::to_string(random() % 40);
            records.push_back(record);
        }
    }
    RunDir dir;
    for (const RecordFields& fields :
         {fieldsOf(false, true, false, false), fieldsOf(true, true, true, true)}) {
        const std::vector<std::string> model = modelOrder(records, fields);
        for (const std::uint64_t budget :
             {std::uint64_t(0), std::uint64_t(60000), std::uint64_t(1) << 30}) {
            LoadSettings settings = planFile(budget, fields, 1, openFileLimit());
            settings.tempDir = dir.path();
            ProgressSink progress(true);
            LoadedReadSet readSet =
                loadReadSet(std::make_unique<Batches>(records, fields), settings,
                            LoadControl{progress, StopSignal::never()});
            EXPECT_EQ(readSet.count, records.size());
            EXPECT_EQ(readSet.runs.empty(), budget == (std::uint64_t(1) << 30)) << budget;
            const std::unique_ptr<SortedReadStream> sorted = openSortedReads(readSet, settings);
            EXPECT_EQ(readAll(*sorted), model) << describe(fields) << " budget " << budget;
        }
    }
}

// The walk meets annotated records in their order: records equal but for a field are a
// difference, listed as one record each side, and agreeing records around them are not.
TEST(AnnotatedRecords, TheWalkListsRecordsThatDifferInOneField) {
    const RecordFields fields = fieldsOf(true, true, true, true);
    const std::vector<Record> table = recordTable();
    RunDir dir;
    for (std::size_t changed = 0; changed < table.size(); changed += 7) {
        std::vector<Record> second = table;
        second[changed].mate = second[changed].mate == 1 ? 2 : 1;
        const std::vector<std::string> a = modelOrder(table, fields);
        const std::vector<std::string> b = modelOrder(second, fields);
        VectorReads first(a);
        VectorReads other(b);
        std::ostringstream report;
        DifferenceListing listing(dir.path() + "/listing", fields);
        ComparisonOutput output{report, false, &listing};
        output.fields = fields;
        EXPECT_EQ(compareReadSets({a.size(), first}, {b.size(), other}, output), 1);
        EXPECT_EQ(listing.onlyInFirst(), 1u) << changed;
        EXPECT_EQ(listing.onlyInSecond(), 1u) << changed;
        VectorReads same(a);
        VectorReads again(a);
        std::ostringstream quiet;
        ComparisonOutput agreeing{quiet, false, nullptr};
        agreeing.fields = fields;
        EXPECT_EQ(compareReadSets({a.size(), same}, {a.size(), again}, agreeing), 0);
    }
}

// Annotations that compress (the names of one instrument's run share most of their bytes) are
// stored compressed, apart from the qualities; those that do not, as they are, so that a run
// never takes much more than its records.
TEST(AnnotatedRecords, AnnotationsAreStoredCompressedWhereThatIsSmaller) {
    RunDir dir;
    std::mt19937 random(40);
    for (const bool compressible : {true, false}) {
        std::vector<Record> records;
        for (int i = 0; i < 2000; ++i) {
            const std::string name = compressible
                                         ? "A00123:456:HVWXYDSXY:2:1101:" + std::to_string(i % 97) +
                                               ":" + std::to_string(i)
                                         : randomOf(random, 36, edgeLetters());
            records.push_back(Record{randomOf(random, 100, "ACGT"), std::string(100, 'F'), name,
                                     1 + i % 2, nullptr, nullptr});
        }
        const RecordFields fields = fieldsOf(true, true, false, false);
        const std::vector<std::string> sorted = modelOrder(records, fields);
        std::uint64_t annotationBytes = 0;
        for (const std::string& record : sorted) {
            annotationBytes += splitRecord(record, fields).annotation.size() + 1;
        }
        SortedRun run = writeRun(sorted, dir.path(), 1 << 16, fields);
        const std::uint64_t packedBases = records.size() * (1 + 2 + 100 / 4);
        // The qualities, one value throughout, take next to nothing.
        if (compressible) {
            EXPECT_LT(run.bytes, packedBases + annotationBytes / 3);
        } else {
            EXPECT_LT(run.bytes, packedBases + annotationBytes + annotationBytes / 20);
        }
        RunReader reader(std::move(run), dir.path());
        EXPECT_EQ(readAll(reader), sorted) << compressible;
    }
}
