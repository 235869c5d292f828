// The diagnosis of the differing records: each class found from pairs made as the tools that
// users run make them, in the canonical form the walk gives them, through the listing that
// shows each record's class and counterpart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "RunDirectory.hpp"
#include "answer/DiagnosisReport.hpp"
#include "answer/DifferenceDiagnosis.hpp"
#include "answer/DifferenceListing.hpp"
#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"

namespace {

std::string randomRead(std::mt19937& random, std::size_t length) {
    static const char bases[] = "ACGT";
    std::string read(length, 'A');
    for (char& base : read) {
        base = bases[random() % 4];
    }
    return read;
}

struct Difference {
    std::string record;
    std::uint64_t inFirst;
    std::uint64_t inSecond;
};

struct Classed {
    std::string kind;
    std::string counterpart;
    std::string inFirst;
    std::string inSecond;
};

class TemporaryPath {
public:
    TemporaryPath() {
        char name[] = "/tmp/diagnosis_test_XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        path_ = name;
    }
    ~TemporaryPath() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Diagnosed {
    Diagnosis diagnosis;
    std::map<std::string, Classed> listed; // by the listing's first column
};

// The memory of a diagnosis: the records held during the walk, and paired once it has ended.
struct Memory {
    std::uint64_t heldBytes = std::uint64_t(1) << 30;
    std::uint64_t pairingBytes = std::uint64_t(1) << 30;
};

// The diagnosis of the records, given in any order: the walk's order is the listing's.
Diagnosed diagnose(std::vector<Difference> differences, RecordFields fields = {},
                   Memory memory = {}) {
    std::sort(differences.begin(), differences.end(),
              [](const Difference& a, const Difference& b) { return a.record < b.record; });
    TemporaryPath listed;
    Diagnosed run;
    {
        DifferenceListing listing(listed.path(), fields, true);
        const RunDir runs;
        DifferenceDiagnosis diagnosis(
            fields, DiagnosisMemory{memory.heldBytes, memory.pairingBytes, runs.path()}, &listing);
        for (const Difference& d : differences) {
            diagnosis.add(d.record, d.inFirst, d.inSecond);
        }
        diagnosis.finish();
        listing.finish();
        run.diagnosis = diagnosis.result();
    }
    std::ifstream in(listed.path());
    std::string line;
    std::getline(in, line);
    // The record's own columns, then the counts, the class and the counterpart.
    const std::string end = "\tfile1\tfile2\tclass\tcounterpart";
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end);
    const std::size_t columns =
        static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
            cells.push_back(line.substr(from, tab - from));
        }
        cells.push_back(line.substr(from));
        EXPECT_EQ(cells.size(), columns) << line;
        if (cells.size() == columns) {
            run.listed[cells[0]] = {cells[columns - 2], cells[columns - 1], cells[columns - 4],
                                    cells[columns - 3]};
        }
    }
    return run;
}

std::string reverseComplementOf(const std::string& read) {
    std::string turned(read.rbegin(), read.rend());
    for (char& base : turned) {
        base = base == 'A' ? 'T' : base == 'C' ? 'G' : base == 'G' ? 'C' : 'A';
    }
    return turned;
}

std::string canonicalOf(const std::string& read) {
    return canonical::canonicalRead(read);
}

TEST(DifferenceDiagnosis, ClassesEachKindOfChangeAndNamesItsCounterpart) {
    std::mt19937 random(29);
    struct Case {
        const char* kind;
        // The read of file 1 and the read that file 2 has instead, as sequenced.
        std::function<std::pair<std::string, std::string>(const std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"trimmed", [](const std::string& r) { return std::make_pair(r, r.substr(0, 80)); }},
        {"trimmed", [](const std::string& r) { return std::make_pair(r, r.substr(12)); }},
        {"trimmed", [](const std::string& r) { return std::make_pair(r, r.substr(5, 70)); }},
        // The trimmed copy in file 1, the longer read in file 2.
        {"trimmed", [](const std::string& r) { return std::make_pair(r.substr(0, 60), r); }},
        {"masked",
         [](const std::string& r) {
             std::string m = r;
             m[0] = m[40] = m[99] = 'N';
             return std::make_pair(r, m);
         }},
        {"masked",
         [](const std::string& r) {
             std::string m = r;
             for (std::size_t i = 10; i < 17; ++i) {
                 m[i] = 'N'; // seven in a row, beside the pieces' borders
             }
             return std::make_pair(r, m);
         }},
        {"masked",
         [](const std::string& r) {
             std::string m = r;
             for (std::size_t i = 30; i < 50; ++i) {
                 m[i] = static_cast<char>(std::tolower(m[i]));
             }
             return std::make_pair(r, m);
         }},
        // Soft-masked in stretches all along, as a genome's repeats are: no piece keeps its case.
        {"masked",
         [](const std::string& r) {
             std::string m = r;
             for (std::size_t i = 0; i < m.size(); i += 10) {
                 for (std::size_t j = i; j < i + 4; ++j) {
                     m[j] = static_cast<char>(std::tolower(m[j]));
                 }
             }
             return std::make_pair(r, m);
         }},
        {"edited",
         [](const std::string& r) {
             std::string e = r;
             e[50] = e[50] == 'A' ? 'G' : 'A';
             return std::make_pair(r, e);
         }},
        {"edited",
         [](const std::string& r) {
             std::string e = r;
             for (const std::size_t i : {0, 33, 66, 99}) {
                 e[i] = e[i] == 'C' ? 'T' : 'C';
             }
             return std::make_pair(r, e);
         }},
        {"unexplained",
         [](const std::string& r) {
             std::string e = r;
             for (const std::size_t i : {1, 20, 40, 60, 80, 95}) {
                 e[i] = e[i] == 'C' ? 'T' : 'C';
             }
             return std::make_pair(r, e);
         }},
        {"missing", [&](const std::string& r) { return std::make_pair(r, std::string()); }},
        {"missing", [&](const std::string& r) { return std::make_pair(std::string(), r); }},
    };
    for (const Case& c : cases) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const std::string read = randomRead(random, 100);
            const auto [first, second] = c.change(read);
            std::vector<Difference> differences;
            // Unrelated reads on either side, and reads in both with other counts.
            for (int other = 0; other < 5; ++other) {
                differences.push_back({canonicalOf(randomRead(random, 100)), 1, 0});
                differences.push_back({canonicalOf(randomRead(random, 90)), 0, 1});
                differences.push_back({canonicalOf(randomRead(random, 100)), 3, 1});
            }
            if (!first.empty()) {
                differences.push_back({canonicalOf(first), 1, 0});
            }
            if (!second.empty()) {
                differences.push_back({canonicalOf(second), 0, 1});
            }
            const Diagnosed run = diagnose(differences);
            for (const auto& [read, counterpart] :
                 {std::make_pair(first, second), std::make_pair(second, first)}) {
                if (read.empty()) {
                    continue;
                }
                const Classed& classed = run.listed.at(canonicalOf(read));
                EXPECT_EQ(classed.kind, c.kind) << read << " vs " << counterpart;
                EXPECT_EQ(classed.counterpart, counterpart.empty() ? "" : canonicalOf(counterpart))
                    << c.kind;
            }
            const Diagnosis& d = run.diagnosis;
            EXPECT_EQ(d.of(DifferenceClass::copies).reads, 5u);
            EXPECT_EQ(d.of(DifferenceClass::copies).copies, 10u);
            EXPECT_EQ(d.of(DifferenceClass::missing).reads,
                      10u + (std::string(c.kind) == "missing" ? 1 : 0));
            EXPECT_EQ(d.differingReads, 15u + (first.empty() ? 0 : 1) + (second.empty() ? 0 : 1));
        }
    }
}

// As sequenced, a read and its reverse complement differ: each is the other's counterpart,
// turned around, and not a masked or an edited copy.
TEST(DifferenceDiagnosis, AReadTurnedAroundIsReverseComplementedAsSequenced) {
    std::mt19937 random(31);
    RecordFields asSequenced;
    asSequenced.asSequenced = true;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string read = randomRead(random, 100);
        const std::string turned = reverseComplementOf(read);
        std::string masked = randomRead(random, 100);
        const std::string original = masked;
        masked[7] = 'N';
        const Diagnosed run =
            diagnose({{read, 1, 0}, {turned, 0, 1}, {original, 1, 0}, {masked, 0, 1}}, asSequenced);
        EXPECT_EQ(run.listed.at(read).kind, "reversed");
        EXPECT_EQ(run.listed.at(read).counterpart, turned);
        EXPECT_EQ(run.listed.at(turned).kind, "reversed");
        EXPECT_EQ(run.listed.at(masked).kind, "masked");
        EXPECT_EQ(run.diagnosis.of(DifferenceClass::reversed).reads, 2u);
    }
}

// A read's exact reverse complement is its counterpart before a neighbour a few bases from it
// (the same stretch read from the other strand, with an error): whichever of the reads comes
// first, in either file.
TEST(DifferenceDiagnosis, AReadTurnedAroundIsNotTakenForANeighboursEdit) {
    std::mt19937 random(37);
    RecordFields asSequenced;
    asSequenced.asSequenced = true;
    const auto edit = [](std::string read, std::size_t at) {
        read[at] = read[at] == 'A' ? 'C' : 'A';
        return read;
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Some too short to be cut in pieces, as trimming leaves them.
        const std::string read = randomRead(random, attempt % 4 == 0 ? 9 : 100);
        const std::string turned = reverseComplementOf(read);
        // The neighbour is in file 2 beside the turned read, or in file 1 beside the read.
        for (const bool neighbourInSecond : {true, false}) {
            const std::string neighbour = neighbourInSecond ? edit(read, 6) : edit(turned, 6);
            const Diagnosed run =
                diagnose({{read, 1, 0},
                          {turned, 0, 1},
                          {neighbour, neighbourInSecond ? 0u : 1u, neighbourInSecond ? 1u : 0u}},
                         asSequenced);
            EXPECT_EQ(run.listed.at(read).kind, "reversed") << neighbourInSecond;
            EXPECT_EQ(run.listed.at(turned).kind, "reversed") << neighbourInSecond;
            EXPECT_EQ(run.listed.at(read).counterpart, turned) << neighbourInSecond;
            EXPECT_EQ(run.listed.at(neighbour).kind, "missing") << neighbourInSecond;
        }
    }
}

TEST(DifferenceDiagnosis, TrimmedEndsAreTalliedAsTheToolRemovedThem) {
    std::mt19937 random(5);
    struct Case {
        std::size_t start;
        std::size_t end;
        bool asSequenced;
        std::pair<std::uint32_t, std::uint32_t> tallied;
    };
    const std::vector<Case> cases = {
        {0, 10, true, {0, 10}},
        {7, 0, true, {7, 0}},
        {4, 9, true, {4, 9}},
        // In the canonical form either end may come first: the fewer bases are given first.
        {0, 10, false, {0, 10}},
        {7, 0, false, {0, 7}},
        {9, 4, false, {4, 9}},
    };
    for (const Case& c : cases) {
        RecordFields fields;
        fields.asSequenced = c.asSequenced;
        std::vector<Difference> differences;
        for (int read = 0; read < 30; ++read) {
            const std::string whole = randomRead(random, 120);
            const std::string part = whole.substr(c.start, 120 - c.start - c.end);
            differences.push_back({c.asSequenced ? whole : canonicalOf(whole), 1, 0});
            differences.push_back({c.asSequenced ? part : canonicalOf(part), 0, 1});
        }
        const Diagnosis d = diagnose(differences, fields).diagnosis;
        EXPECT_EQ(d.of(DifferenceClass::trimmed).reads, 60u);
        const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> expected = {
            {c.tallied, 30}};
        EXPECT_EQ(d.trimmedEnds, expected) << c.start << " " << c.end;
    }
}

std::string withQualities(const std::string& read, const std::string& qualities) {
    return read + qualities;
}

TEST(DifferenceDiagnosis, BinnedQualitiesShowTheirMap) {
    RecordFields fields;
    fields.qualities = true;
    std::mt19937 random(3);
    // Illumina's eight bins as samtools and others give them, shown by a few of their members.
    const std::map<char, char> bins = {{'#', '#'}, {'(', '\''}, {'*', '\''}, {'0', '0'},
                                       {'2', '0'}, {'8', '7'},  {'<', '<'},  {'F', 'A'}};
    std::vector<Difference> differences;
    for (int read = 0; read < 50; ++read) {
        const std::string bases = canonicalOf(randomRead(random, 60));
        std::string qualities;
        std::string binned;
        for (std::size_t i = 0; i < bases.size(); ++i) {
            auto bin = std::next(bins.begin(), static_cast<long>(random() % bins.size()));
            qualities += bin->first;
            binned += bin->second;
        }
        if (qualities == binned) {
            continue;
        }
        differences.push_back({withQualities(bases, qualities), 1, 0});
        differences.push_back({withQualities(bases, binned), 0, 1});
    }
    const Diagnosis d = diagnose(differences, fields).diagnosis;
    EXPECT_EQ(d.of(DifferenceClass::qualities).reads, differences.size());
    ASSERT_EQ(d.qualityMap.size(), bins.size());
    for (const QualityMapping& m : d.qualityMap) {
        EXPECT_EQ(m.to, static_cast<unsigned char>(bins.at(static_cast<char>(m.from))));
    }
    EXPECT_TRUE(d.qualitiesBinned());

    // A quality that became two is no binning.
    const std::string bases = canonicalOf(randomRead(random, 4));
    const Diagnosis mixed =
        diagnose({{withQualities(bases, "IIII"), 1, 0}, {withQualities(bases, "I5I?"), 0, 1}},
                 fields)
            .diagnosis;
    EXPECT_EQ(mixed.of(DifferenceClass::qualities).reads, 2u);
    EXPECT_FALSE(mixed.qualitiesBinned());
}

std::string annotated(const std::string& bases, const std::string& name, int mate,
                      const char* readGroup = nullptr) {
    std::string annotation;
    annotation::appendName(annotation, name, mate);
    if (readGroup != nullptr) {
        annotation::appendText(annotation, readGroup);
    }
    std::string record = bases + annotation + "    ";
    writeAnnotationLength(annotation.size(), &record[record.size() - 4]);
    return record;
}

TEST(DifferenceDiagnosis, FieldsThatAloneDifferAndMatesExchanged) {
    RecordFields fields;
    fields.names = true;
    fields.readGroups = true;
    std::mt19937 random(11);
    std::vector<std::string> reads;
    for (int i = 0; i < 8; ++i) {
        reads.push_back(canonicalOf(randomRead(random, 50)));
    }
    const std::vector<Difference> differences = {
        // Renamed.
        {annotated(reads[0], "r0", 1, "lane1"), 1, 0},
        {annotated(reads[0], "x0", 1, "lane1"), 0, 1},
        // Moved to another read group.
        {annotated(reads[1], "r1", 1, "lane1"), 1, 0},
        {annotated(reads[1], "r1", 1, "lane2"), 0, 1},
        // Mates exchanged between the pairs r2 and r3: each second mate took the other's name.
        {annotated(reads[2], "r2", 2, "lane1"), 1, 0},
        {annotated(reads[2], "r3", 2, "lane1"), 0, 1},
        {annotated(reads[3], "r3", 2, "lane1"), 1, 0},
        {annotated(reads[3], "r2", 2, "lane1"), 0, 1},
        // The two mates of r4 swapped their numbers.
        {annotated(reads[4], "r4", 1, "lane1"), 1, 0},
        {annotated(reads[4], "r4", 2, "lane1"), 0, 1},
        {annotated(reads[5], "r4", 2, "lane1"), 1, 0},
        {annotated(reads[5], "r4", 1, "lane1"), 0, 1},
        // A mate number lost, and nothing else: one read, no exchange.
        {annotated(reads[6], "r6", 2, "lane1"), 1, 0},
        {annotated(reads[6], "r6", 0, "lane1"), 0, 1},
        // Renamed and moved: more than one field.
        {annotated(reads[7], "r7", 1, "lane1"), 1, 0},
        {annotated(reads[7], "y7", 1, "lane2"), 0, 1},
    };
    const Diagnosis d = diagnose(differences, fields).diagnosis;
    EXPECT_EQ(d.of(DifferenceClass::names).reads, 2u);
    EXPECT_EQ(d.of(DifferenceClass::readGroups).reads, 2u);
    EXPECT_EQ(d.of(DifferenceClass::mates).reads, 10u);
    EXPECT_EQ(d.mateExchanges, 2u);
    EXPECT_EQ(d.of(DifferenceClass::unexplained).reads, 2u);
    EXPECT_EQ(d.leading(), DifferenceClass::mates);
}

// Reads that two pairs share each, the first mate of one and the second of the other, where
// every pair's mate numbers were swapped: each of their records has two counterparts of one
// field changed, the other mate of its own name and the same mate of the other name. The one of
// its own name is the same read, so that every record is classed mates and every pair's
// exchange counted, whichever pair comes first and however the candidates come.
TEST(DifferenceDiagnosis, ACopyOfAReadInTwoPairsKeepsItsNameWhereItsMatesWereSwapped) {
    RecordFields fields;
    fields.names = true;
    std::mt19937 random(12);
    constexpr std::uint64_t shared = 300;
    std::vector<Difference> differences;
    for (std::uint64_t i = 0; i < shared; ++i) {
        const std::string both = canonicalOf(randomRead(random, 50));
        const std::string ownOfFirst = canonicalOf(randomRead(random, 50));
        const std::string ownOfSecond = canonicalOf(randomRead(random, 50));
        // The pair whose first mate is shared comes first in every other read's records.
        const std::string first = (i % 2 == 0 ? "a" : "b") + std::to_string(i);
        const std::string second = (i % 2 == 0 ? "b" : "a") + std::to_string(i);
        const std::vector<Difference> swapped = {
            {annotated(both, first, 1), 1, 0},         {annotated(both, first, 2), 0, 1},
            {annotated(ownOfFirst, first, 2), 1, 0},   {annotated(ownOfFirst, first, 1), 0, 1},
            {annotated(both, second, 2), 1, 0},        {annotated(both, second, 1), 0, 1},
            {annotated(ownOfSecond, second, 1), 1, 0}, {annotated(ownOfSecond, second, 2), 0, 1},
        };
        differences.insert(differences.end(), swapped.begin(), swapped.end());
    }
    const Diagnosis d = diagnose(differences, fields).diagnosis;
    EXPECT_EQ(d.of(DifferenceClass::mates).reads, 8 * shared);
    EXPECT_EQ(d.of(DifferenceClass::names).reads, 0u);
    EXPECT_EQ(d.mateExchanges, 2 * shared);
}

// Records of every class, with and without qualities, as a walk would give them: reads in both
// files with other counts, trimmed, masked, edited and unrelated ones.
std::vector<Difference> manyDifferences(std::mt19937& random, RecordFields fields, int reads) {
    std::vector<Difference> differences;
    int read = 0;
    // A read and its changed copy keep their name.
    const auto record = [&](const std::string& bases) {
        const std::string qualities = fields.qualities ? std::string(bases.size(), 'I') : "";
        return fields.names ? annotated(bases + qualities, "r" + std::to_string(read), 1)
                            : bases + qualities;
    };
    for (; read < reads; ++read) {
        const std::string whole = randomRead(random, 100);
        std::string changed = whole;
        switch (read % 10) {
        case 0:
        case 1:
        case 2:
            changed = whole.substr(3, 90);
            break;
        case 3:
        case 4:
        case 5:
            changed[17] = 'N';
            break;
        case 6:
        case 7:
        case 8:
            changed[60] = changed[60] == 'A' ? 'C' : 'A';
            break;
        default:
            if (read % 20 == 9) {
                changed = randomRead(random, 100); // no counterpart: two missing reads
                break;
            }
            if (read % 60 == 19) {
                differences.push_back({record(canonicalOf(whole)), 3, 1});
                continue;
            }
            // Two copies of a read beyond the other file's, each edited apart: the read of two
            // counterparts, in both files or not.
            differences.push_back(
                {record(canonicalOf(whole)), read % 60 == 39 ? 3u : 2u, read % 60 == 39 ? 1u : 0u});
            for (const std::size_t at : {20, 80}) {
                std::string edited = whole;
                edited[at] = edited[at] == 'G' ? 'T' : 'G';
                differences.push_back({record(canonicalOf(edited)), 0, 1});
            }
            continue;
        }
        differences.push_back({record(canonicalOf(whole)), 1, 0});
        differences.push_back({record(canonicalOf(changed)), 0, 1});
    }
    return differences;
}

void expectSameDiagnosis(const Diagnosed& run, const Diagnosed& expected, const char* memory) {
    EXPECT_EQ(run.listed.size(), expected.listed.size()) << memory;
    for (const auto& [record, classed] : expected.listed) {
        const auto found = run.listed.find(record);
        ASSERT_NE(found, run.listed.end()) << memory;
        EXPECT_EQ(found->second.kind, classed.kind) << memory << ": " << record;
        // Of a read's several counterparts, another may be found first.
        const bool oneCounterpart =
            std::abs(std::stoi(classed.inFirst) - std::stoi(classed.inSecond)) == 1;
        if (oneCounterpart) {
            EXPECT_EQ(found->second.counterpart, classed.counterpart) << memory << ": " << record;
        }
    }
    const Diagnosis& d = run.diagnosis;
    const Diagnosis& e = expected.diagnosis;
    EXPECT_EQ(d.differingReads, e.differingReads) << memory;
    for (std::size_t k = 0; k < differenceClassCount; ++k) {
        EXPECT_EQ(d.classes[k].reads, e.classes[k].reads) << memory << ": " << k;
        EXPECT_EQ(d.classes[k].copies, e.classes[k].copies) << memory << ": " << k;
        EXPECT_EQ(d.classes[k].example.bases, e.classes[k].example.bases) << memory << ": " << k;
    }
    EXPECT_EQ(d.trimmedEnds, e.trimmedEnds) << memory;
    EXPECT_EQ(d.missingOnlyIn, e.missingOnlyIn) << memory;
}

// Records beyond the memory held during the walk go to runs; once it ends they are paired up
// all at once where the memory holds them, else in rounds of groups: the classes, the counts,
// the examples and the listing are those of the diagnosis that held them all, but for which of
// a read's several counterparts is shown.
TEST(DifferenceDiagnosis, RecordsBeyondItsMemoryArePairedFromRunsAsThoughHeld) {
    std::mt19937 random(8);
    RecordFields withQualities;
    withQualities.qualities = true;
    RecordFields withNames = withQualities;
    withNames.names = true;
    for (const RecordFields& fields : {RecordFields(), withQualities, withNames}) {
        const std::vector<Difference> differences = manyDifferences(random, fields, 2000);
        const Diagnosed held = diagnose(differences, fields);
        EXPECT_EQ(held.diagnosis.of(DifferenceClass::trimmed).reads, 1200u);
        EXPECT_EQ(held.diagnosis.of(DifferenceClass::masked).reads, 1200u);
        EXPECT_EQ(held.diagnosis.of(DifferenceClass::edited).reads, 1200u + 66 * 3);
        EXPECT_EQ(held.diagnosis.of(DifferenceClass::missing).reads, 200u);
        EXPECT_EQ(held.diagnosis.of(DifferenceClass::copies).reads, 34u);
        struct Case {
            const char* memory;
            Memory bytes;
        };
        // About what the records and their keys take.
        const std::uint64_t all = 4032 * (fields.names ? 460 : fields.qualities ? 440 : 340);
        const std::vector<Case> cases = {
            {"runs of a few records, paired at once", {8000, std::uint64_t(1) << 30}},
            // The records that no round pairs up, missing or copies, fit at once in the end.
            {"paired in groups of a half", {8000, all / 2}},
            {"paired in groups of an eighth", {100000, all / 8}},
        };
        for (const Case& c : cases) {
            expectSameDiagnosis(diagnose(differences, fields, c.bytes), held, c.memory);
        }
    }
}

// The rounds group a read with its counterparts by their key: a read's reverse complement and
// its lower case always share it, a trimmed or edited copy mostly, and each round draws keys
// afresh, so that a pair kept apart once may meet in the next round.
TEST(DifferenceDiagnosis, AReadSharesItsGroupKeyWithMostOfItsCounterparts) {
    std::mt19937 random(17);
    struct Case {
        const char* change;
        std::function<std::string(const std::string&)> changed;
        double leastShared;
    };
    const std::vector<Case> cases = {
        {"reverse complement", [](const std::string& r) { return reverseComplementOf(r); }, 1.0},
        {"lower case",
         [](std::string r) {
             for (char& c : r) {
                 c = static_cast<char>(std::tolower(c));
             }
             return r;
         },
         1.0},
        {"trimmed", [](const std::string& r) { return r.substr(5, 87); }, 0.75},
        {"one substitution",
         [](std::string r) {
             r[40] = r[40] == 'A' ? 'C' : 'A';
             return r;
         },
         // 16 windows of 85 changed: the least one among them, or a new one less than all.
         0.6},
        {"another round's key", [](const std::string& r) { return r; }, 0.0},
    };
    for (const Case& c : cases) {
        const bool otherRound = std::string(c.change) == "another round's key";
        int shared = 0;
        for (int read = 0; read < 400; ++read) {
            const std::string r = randomRead(random, 100);
            shared += counterparts::groupKey(r, 0) ==
                              counterparts::groupKey(c.changed(r), otherRound ? 1 : 0)
                          ? 1
                          : 0;
        }
        if (otherRound) {
            EXPECT_LE(shared, 4) << c.change;
        } else {
            EXPECT_GE(shared, c.leastShared * 400) << c.change;
        }
    }
}

// Where the records left never fit the memory, those left unpaired are unclassified, never
// missing, and every record keeps a class.
TEST(DifferenceDiagnosis, BeyondWhatItCanPairItSaysWhatItLeft) {
    std::mt19937 random(8);
    std::vector<Difference> differences;
    for (int read = 0; read < 2000; ++read) {
        const std::string whole = randomRead(random, 100);
        differences.push_back({canonicalOf(whole), 1, 0});
        differences.push_back({canonicalOf(whole.substr(0, 90)), 0, 1});
        differences.push_back({canonicalOf(randomRead(random, 100)), 2, 1});
    }
    const Diagnosis whole = diagnose(differences).diagnosis;
    EXPECT_EQ(whole.of(DifferenceClass::trimmed).reads, 4000u);
    EXPECT_EQ(whole.of(DifferenceClass::unclassified).reads, 0u);

    const Diagnosis part = diagnose(differences, {}, {100000, 20000}).diagnosis;
    EXPECT_EQ(part.differingReads, 6000u);
    EXPECT_EQ(part.of(DifferenceClass::copies).reads, 2000u);
    EXPECT_GT(part.of(DifferenceClass::unclassified).reads, 0u);
    EXPECT_EQ(part.of(DifferenceClass::missing).reads, 0u);
    EXPECT_EQ(part.of(DifferenceClass::trimmed).reads +
                  part.of(DifferenceClass::unclassified).reads,
              4000u);
}

// Records that cannot be written out are an error that names the directory, not an answer.
TEST(DifferenceDiagnosis, RunsThatCannotBeWrittenAreAnError) {
    std::mt19937 random(8);
    const RunDir dir;
    const std::string missing = dir.path() + "/missing";
    const std::string small = dir.path() + "/small";
    const bool mounted = ::system(("mkdir '" + small + "'").c_str()) == 0 &&
                         ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") == 0;
    struct Case {
        std::string directory;
        std::string reason;
    };
    std::vector<Case> cases = {{missing, "No such file or directory"}};
    if (mounted) {
        cases.push_back({small, "No space left on device"});
    }
    for (const Case& c : cases) {
        DifferenceDiagnosis diagnosis({}, DiagnosisMemory{20000, 20000, c.directory});
        try {
            for (int read = 0; read < 2000; ++read) {
                diagnosis.add(canonicalOf(randomRead(random, 100)), 1, 0);
            }
            diagnosis.finish();
            ADD_FAILURE() << c.directory << ": no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Can't write sorted reads to '" + c.directory + "': " + c.reason);
        }
    }
    if (mounted) {
        ::umount(small.c_str());
    }
}

TEST(DifferenceDiagnosis, MissingReadsGetTheHintsTheirInputsGive) {
    const std::string dropped = "file 2 holds alignments but no unmapped record (FLAG 0x4): the "
                                "unmapped reads may have been dropped";
    const std::string qcFailed = "file 2 holds no QC-fail record (FLAG 0x200) where file 1 holds "
                                 "3: they may have been filtered out";
    const std::string secondary = "file 2 holds 5 secondary or supplementary records, which "
                                  "repeat reads and are not compared";
    struct Case {
        const char* inputs;
        SideHints first;
        SideHints second;
        std::array<std::uint64_t, 2> missingOnlyIn;
        std::vector<std::string> hints;
    };
    const SideHints fastq = {};
    const SideHints allMapped = {true, 0, 0, 0};
    const std::vector<Case> cases = {
        {"FASTQ, all mapped", fastq, allMapped, {10, 0}, {dropped}},
        {"too few missing to tell", fastq, allMapped, {9, 0}, {}},
        {"missing from file 1 only", fastq, allMapped, {0, 10}, {}},
        {"file 2 holds unmapped reads", fastq, {true, 4, 0, 0}, {10, 0}, {}},
        {"both all mapped", allMapped, allMapped, {10, 0}, {}},
        {"whole alignment, all mapped", {true, 7, 0, 0}, allMapped, {10, 0}, {dropped}},
        {"QC-fail records dropped", {true, 7, 3, 0}, {true, 7, 0, 0}, {3, 0}, {qcFailed}},
        {"secondary records", fastq, {true, 2, 0, 5}, {1, 0}, {secondary}},
        {"nothing missing", fastq, {true, 0, 0, 5}, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        Diagnosis diagnosis;
        diagnosis.hints = {c.first, c.second};
        diagnosis.missingOnlyIn = c.missingOnlyIn;
        EXPECT_EQ(missingReadHints(diagnosis), c.hints) << c.inputs;
    }
}

} // namespace
