// --qualities end to end: records of bases and qualities against a model of their canonical
// records, in memory and split into runs on disk; FASTQ against its SAM, BAM and CRAM; a copy
// whose qualities were binned; and the inputs that have no qualities to compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>

#include "ToolRunner.hpp"

namespace {

// One read as its strand shows it. The quality at an index belongs to the base at that index, so
// whatever turns the bases round must reverse the qualities with them.
struct Record {
    std::string bases;
    std::string qualities;
};

// Reads the bases from the end and complements each one through two parallel alphabets, so ACGG
// becomes CCGT and N stays N. Only capital A, C, G, T and N are known here.
std::string reverseComplement(const std::string& bases) {
    const std::string from = "ACGTN";
    const std::string to = "TGCAN";
    std::string flipped(bases.rbegin(), bases.rend());
    for (char& c : flipped) {
        // For a letter outside the alphabet, find gives npos and at throws, so a mistyped test
        // record stops the test instead of yielding wrong bases.
        c = to.at(from.find(c));
    }
    return flipped;
}

std::string reversed(const std::string& text) {
    return std::string(text.rbegin(), text.rend());
}

// The record as the other strand shows it.
Record flipped(const Record& record) {
    return {reverseComplement(record.bases), reversed(record.qualities)};
}

// The form that both strands of a record share: the lesser of the bases and their reverse
// complement, with the qualities following the strand that was chosen. CCGT with DCBA has the
// lesser complement ACGG and becomes ACGG with ABCD, the same as the record flipped.
std::pair<std::string, std::string> canonicalRecord(const Record& record) {
    const std::string other = reverseComplement(record.bases);
    if (record.bases < other) {
        return {record.bases, record.qualities};
    }
    if (other < record.bases) {
        return {other, reversed(record.qualities)};
    }
    // The bases equal their own reverse complement, so they can't tell which strand was read.
    // Taking the lesser order of the qualities settles it: ACGT with DCBA and ACGT with ABCD both
    // give ABCD.
    return {record.bases, std::min(record.qualities, reversed(record.qualities))};
}

// Names the reads r0, r1 and so on by position. An empty record still takes its four lines, with
// the sequence and quality lines blank.
std::string fastqOf(const std::vector<Record>& records) {
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        text += "@r" + std::to_string(i) + "\n" + records[i].bases + "\n+\n" +
                records[i].qualities + "\n";
    }
    return text;
}

// Unmapped SAM records; those marked reverse hold the other strand, as an aligner writes them.
std::string samOf(const std::vector<Record>& records, const std::vector<bool>& reverse) {
    // Needs a mark in reverse for each record, as the loop indexes both by the same number.
    std::string text = "@HD\tVN:1.6\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The flag goes with the strand stored: 4 is unmapped, and 20 adds the 16 of a
        // reverse-complemented sequence. A reader that undoes the flip gets back the record given.
        const Record stored = reverse[i] ? flipped(records[i]) : records[i];
        text += "r" + std::to_string(i) + "\t" + (reverse[i] ? "20" : "4") +
                "\t*\t0\t0\t*\t*\t0\t0\t" + stored.bases + "\t" + stored.qualities + "\n";
    }
    return text;
}

// What the tool is expected to write to standard error while loading one file. The text depends on
// whether there are reads at all, not on how many: 200 reads are expected to give the same line as
// one.
std::string loaded(std::size_t reads) {
    return (reads == 0 ? "" : "\r\rprocessed 1 reads") + std::string("sorting the reads\n");
}

// The report sets a space between bases and qualities, where the listing sets a tab.
std::string shown(const std::pair<std::string, std::string>& record) {
    return record.first + " " + record.second;
}

// What the model predicts for one pair of files. An empty report also stands for exit status 0,
// and the table has its heading line even then.
struct Expected {
    std::string report; // empty when the files agree
    std::string table;  // the listing
};

// The report and the listing from the canonical records of both files, sorted by bases and then
// by qualities.
Expected expectedFor(const std::vector<Record>& first, const std::vector<Record>& second) {
    // Sorting the canonical records makes the order of the reads and the strand they were written
    // on irrelevant, so two files agree exactly when the sorted vectors are equal.
    std::vector<std::pair<std::string, std::string>> a;
    std::vector<std::pair<std::string, std::string>> b;
    std::transform(first.begin(), first.end(), std::back_inserter(a), canonicalRecord);
    std::transform(second.begin(), second.end(), std::back_inserter(b), canonicalRecord);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    Expected expected{"", "read\tquality\tfile1\tfile2\n"};
    // With different numbers of reads the report gives the two totals and no first difference.
    if (a.size() != b.size()) {
        expected.report = "files have a different number of reads\nfile 1 has " +
                          std::to_string(a.size()) + " reads\nfile 2 has " +
                          std::to_string(b.size()) + " reads\n";
    } else {
        // The sizes are equal here, which this form of mismatch relies on, as it is given no end
        // for the second range.
        const auto where = std::mismatch(a.begin(), a.end(), b.begin());
        if (where.first != a.end()) {
            expected.report = "files first differed at read " +
                              std::to_string(where.first - a.begin()) +
                              "\nfile 1 had: " + shown(*where.first) +
                              "\nfile 2 had: " + shown(*where.second) + "\n";
        }
    }
    // How often each canonical record occurs in the first and in the second file. The map is
    // ordered by bases and then qualities, which gives the listing its order without another sort.
    std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::uint64_t>> counts;
    for (const auto& record : a) {
        ++counts[record].first;
    }
    for (const auto& record : b) {
        ++counts[record].second;
    }
    // Counts copies, not distinct records. If AAAC has III# and IIII in one file and IIII twice in
    // the other, the rows are III# with 1 and 0, and IIII with 1 and 2, so one is lost and one
    // gained.
    std::uint64_t lost = 0;
    std::uint64_t gained = 0;
    for (const auto& [record, count] : counts) {
        // A record found equally often in both files gets no row, however many copies there are.
        if (count.first != count.second) {
            expected.table += record.first + "\t" + record.second + "\t" +
                              std::to_string(count.first) + "\t" + std::to_string(count.second) +
                              "\n";
            // The counts are unsigned, so the difference is taken only in the direction that can't
            // wrap below zero.
            lost += count.first > count.second ? count.first - count.second : 0;
            gained += count.second > count.first ? count.second - count.first : 0;
        }
    }
    // The two totals close a report of either kind, but files that agree get no text at all.
    if (!expected.report.empty()) {
        expected.report += "file 1 has " + std::to_string(lost) + " reads that file 2 lacks\n" +
                           "file 2 has " + std::to_string(gained) + " reads that file 1 lacks\n";
    }
    return expected;
}

// A way of running the tool: a name for failure messages and the options added to the command
// line. Both ways must give the same answer.
struct Mode {
    const char* name;
    std::vector<std::string> args;
};

// A budget of one byte puts every record into a run of its own, merged over several passes.
const std::vector<Mode> modes = {{"in memory", {}}, {"runs on disk", {"--memory", "1B"}}};

// Compares the files with --qualities and a listing, in memory and from runs on disk; the second
// file is FASTQ, or SAM with the records marked reverse stored as the other strand.
void expectModelAnswer(const std::vector<Record>& first, const std::vector<Record>& second,
                       const std::vector<bool>& reverse, const std::string& name) {
    // One expectation serves all the runs below, since neither the format and strand of the second
    // file nor the memory budget may change the answer.
    const Expected expected = expectedFor(first, second);
    ScratchDir dir;
    const std::string a = dir.write("a.fq", fastqOf(first));
    std::vector<std::string> files = {dir.write("b.fq", fastqOf(second))};
    // SAM has no empty read: SEQ '*' is a record without one.
    if (std::none_of(second.begin(), second.end(),
                     [](const Record& record) { return record.bases.empty(); })) {
        files.push_back(dir.write("b.sam", samOf(second, reverse)));
    }
    for (const std::string& b : files) {
        for (const Mode& mode : modes) {
            // The last three characters of the path tell the formats apart in a failure message:
            // .fq or sam.
            const std::string where = name + ", " + b.substr(b.size() - 3) + ", " + mode.name;
            // The runs share one path, so the check below also needs the tool to replace the
            // listing of the run before.
            const std::string listing = dir.path("listing.tsv");
            std::vector<std::string> args = {"-1", a, "-2", b, "-q", "-d", listing};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            const ToolRun run = runTool(args);
            // Status 0 means that the files agree and 1 that they differ.
            EXPECT_EQ(run.status, expected.report.empty() ? 0 : 1) << where;
            // The whole of standard error is compared, so the order counts too: loading the first
            // file, loading the second, then the report.
            EXPECT_EQ(run.err, loaded(first.size()) + loaded(second.size()) + expected.report)
                << where;
            // Checked for agreeing files as well, whose listing is the heading line alone.
            EXPECT_EQ(readFile(listing), expected.table) << where;
        }
    }
}

// Two small files written out as records. The expected answer isn't stored, as expectModelAnswer
// works it out from them.
struct Case {
    const char* name;
    std::vector<Record> first;
    std::vector<Record> second;
};

TEST(Qualities, ChosenRecordsAgainstTheModel) {
    // The first two cases differ only in whether the qualities turned with the bases. CCGT with
    // DCBA is ACGG with ABCD again, but CCGT with ABCD becomes ACGG with DCBA, which is a
    // difference at read 0.
    const std::vector<Case> cases = {
        {"flipped with its qualities reversed", {{"ACGG", "ABCD"}}, {{"CCGT", "DCBA"}}},
        {"flipped but its qualities left as they were", {{"ACGG", "ABCD"}}, {{"CCGT", "ABCD"}}},
        {"a palindrome read from either strand", {{"ACGT", "ABCD"}}, {{"ACGT", "DCBA"}}},
        {"a palindrome whose qualities differ", {{"ACGT", "ABCD"}}, {{"ACGT", "ABCE"}}},
        {"one quality byte changed",
         {{"AAAC", "IIII"}, {"GGGT", "IIII"}},
         {{"AAAC", "IIII"}, {"GGGT", "II#I"}}},
        {"copies with different qualities",
         {{"AAAC", "III#"}, {"AAAC", "IIII"}},
         {{"AAAC", "IIII"}, {"GTTT", "IIII"}}},
        {"the same bases, one record more", {{"AC", "II"}}, {{"AC", "II"}, {"AC", "#I"}}},
        // Shorter bases come first whatever their qualities: "A ~" before "AC !!".
        {"bases of two lengths", {{"A", "~"}, {"AC", "!!"}}, {{"A", "#"}, {"AC", "!#"}}},
        {"no qualities to compare in empty reads", {{"", ""}, {"A", "I"}}, {{"T", "I"}, {"", ""}}},
    };
    for (const Case& c : cases) {
        std::vector<bool> reverse(c.second.size());
        for (std::size_t i = 0; i < reverse.size(); ++i) {
            // Stores every other record of the SAM as the other strand, starting with the first,
            // so a case of a single record also tests a reversed one.
            reverse[i] = i % 2 == 0;
        }
        expectModelAnswer(c.first, c.second, reverse, c.name);
    }
}

// Few short reads, palindromes among them, and qualities of three values, so that copies,
// flipped copies and records that differ only in their qualities come up often.
TEST(Qualities, RandomRecordsAgainstTheModel) {
    // The fixed seed makes a failing round come up again when the test is rerun.
    std::mt19937 random(1414);
    // A and T, and AC and GT, are each other's reverse complements; AT, ACGT and GATC are their
    // own; CAG is neither.
    const std::vector<std::string> pool = {"A", "T", "AC", "GT", "AT", "ACGT", "GATC", "CAG"};
    const std::string values = "#5I";
    auto randomQualities = [&](std::size_t n) {
        std::string qualities(n, 'I');
        for (char& q : qualities) {
            q = values[random() % values.size()];
        }
        return qualities;
    };
    auto randomRecord = [&] {
        const std::string bases = pool[random() % pool.size()];
        return Record{bases, randomQualities(bases.size())};
    };
    for (int round = 0; round < 16; ++round) {
        // From 0 to 7 records, so a file without reads is possible.
        std::vector<Record> first(random() % 8);
        std::generate(first.begin(), first.end(), randomRecord);
        // Shuffling and flipping leave the canonical records as they were, so until the changes
        // further down the two files must agree.
        std::vector<Record> second = first;
        std::shuffle(second.begin(), second.end(), random);
        for (Record& record : second) {
            if (random() % 2 == 0) {
                record = flipped(record);
            }
        }
        // Makes up to two changes. The test for an empty file keeps the remainder below from
        // dividing by zero.
        for (unsigned changes = random() % 3; changes > 0 && !second.empty(); --changes) {
            Record& record = second[random() % second.size()];
            switch (random() % 3) {
            case 0: // flipped, its qualities not reversed
                // This need not make a difference: a palindrome keeps its bases, and qualities
                // that read the same both ways fit either strand. The model decides what to
                // expect.
                record.bases = reverseComplement(record.bases);
                break;
            case 1: // one quality changed, perhaps to itself
                if (!record.qualities.empty()) {
                    record.qualities[random() % record.qualities.size()] =
                        values[random() % values.size()];
                }
                break;
            default:
                record = randomRecord();
            }
        }
        // Every fourth round has one record more in the second file, which leads to the report on
        // the number of reads.
        if (round % 4 == 3) {
            second.push_back(randomRecord());
        }
        // Sized after the record above may have been added, since samOf needs a mark for each
        // record.
        std::vector<bool> reverse(second.size());
        for (std::size_t i = 0; i < reverse.size(); ++i) {
            reverse[i] = random() % 2 == 0;
        }
        expectModelAnswer(first, second, reverse, "round " + std::to_string(round));
        // Stops at the first failing round, so its messages aren't buried under those of later
        // ones.
        if (HasFailure()) {
            return;
        }
    }
}

// Records of the lengths around the 16 bases that a held record's entry holds and the four of a
// packed byte, all A, C, G and T after those or not, with qualities of one, two, four and six
// values: few bases, so that copies and records that differ in their qualities alone come up
// often, in memory and from runs.
TEST(Qualities, RecordsOfPackedBasesAgainstTheModel) {
    std::mt19937 random(2718);
    // Sixteen bases that begin the longer reads of the pool, so that, as written here, those
    // differ only in what comes after.
    const std::string lead = "ACGTTGCAAGCTTCGA";
    std::vector<std::string> pool;
    for (std::size_t n : {15, 16, 17, 31, 32, 33, 60}) {
        // Length 15 cuts the lead short, 16 is the lead itself, and the longer ones are filled up
        // with random bases.
        std::string bases = n <= lead.size() ? lead.substr(0, n) : lead;
        while (bases.size() < n) {
            bases += "ACGT"[random() % 4];
        }
        pool.push_back(bases);
        // Puts an N at one of the last four positions, so each length enters the pool both with
        // and without one. For 17 bases that is index 13 to 16, on either side of the sixteenth
        // base.
        bases[bases.size() - 1 - random() % 4] = 'N';
        pool.push_back(bases);
    }
    for (const std::string values : {"I", "#I", "#+5I", "!#+5?I"}) {
        auto randomRecord = [&] {
            const std::string& bases = pool[random() % pool.size()];
            std::string qualities(bases.size(), 'I');
            for (char& q : qualities) {
                q = values[random() % values.size()];
            }
            return Record{bases, qualities};
        };
        for (int round = 0; round < 4; ++round) {
            // Between 8 and 23 records drawn from a pool of 14 sequences, so repeated bases are
            // common.
            std::vector<Record> first(8 + random() % 16);
            std::generate(first.begin(), first.end(), randomRecord);
            std::vector<Record> second = first;
            std::shuffle(second.begin(), second.end(), random);
            std::vector<bool> reverse(second.size());
            for (std::size_t i = 0; i < second.size(); ++i) {
                // Whether the SAM stores the other strand is drawn apart from whether the record
                // itself is flipped, so the two occur in all combinations.
                reverse[i] = random() % 2 == 0;
                if (random() % 2 == 0) {
                    second[i] = flipped(second[i]);
                }
            }
            if (round % 2 == 1) {
                Record& record = second[random() % second.size()];
                record.qualities[random() % record.qualities.size()] =
                    values[random() % values.size()];
            }
            expectModelAnswer(first, second, reverse, values + ", round " + std::to_string(round));
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Reads of 50 to 150 bases with qualities of runs of a level that falls toward the end.
std::vector<Record> instrumentRecords(std::size_t n, std::uint64_t seed) {
    // The same count and seed give the same lengths and qualities again.
    std::mt19937_64 random(seed);
    std::vector<Record> records;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = 50 + random() % 101;
        // Gives each read a seed of its own: with seed 7, the 300 reads use 7000 to 7299.
        std::string bases = randomBases(length, seed * 1000 + i);
        std::string qualities(length, 'F');
        int level = 38;
        for (std::size_t j = 0; j < length; ++j) {
            if (random() % 5 == 0) {
                // About one position in five draws a step from -3 to +1, which is -1 on average,
                // so the level drifts down and holds between steps. The bounds keep it from 2 to
                // 41, that is the characters # to J.
                level = std::max(2, std::min(41, level + int(random() % 5) - 3));
            }
            qualities[j] = static_cast<char>(33 + level);
        }
        records.push_back({bases, qualities});
    }
    return records;
}

// Qualities in the eight bins of Illumina's binning, as a lossy conversion leaves them.
std::vector<Record> binned(std::vector<Record> records) {
    for (Record& record : records) {
        for (char& q : record.qualities) {
            const int phred = q - 33;
            // Levels 0 and 1 stay as they are, and the others move to the value of their bin,
            // which may be higher or lower: 12 becomes 15, and 38 becomes 37.
            const int bin = phred < 2    ? phred
                            : phred < 10 ? 6
                            : phred < 20 ? 15
                            : phred < 25 ? 22
                            : phred < 30 ? 27
                            : phred < 35 ? 33
                            : phred < 40 ? 37
                                         : 40;
            q = static_cast<char>(33 + bin);
        }
    }
    // The records came in by value, so the caller still has the unbinned ones to compare with.
    return records;
}

TEST(Qualities, FastqAgreesWithItsSamBamAndCram) {
    ScratchDir dir;
    const std::vector<Record> records = instrumentRecords(300, 7);
    std::vector<bool> reverse(records.size());
    for (std::size_t i = 0; i < reverse.size(); ++i) {
        // Every third record is stored reversed, so both strands occur in the same file.
        reverse[i] = i % 3 == 0;
    }
    const std::string fastq = dir.write("reads.fq", fastqOf(records));
    dir.write("reads.sam", samOf(records, reverse));
    const std::vector<std::pair<const char*, const char*>> conversions = {
        {"BAM by samtools import", "samtools import -0 reads.fq -o out"},
        {"CRAM by samtools import", "samtools import -O cram -0 reads.fq -o out"},
        {"SAM with reverse records", "cp reads.sam out"},
        {"BAM with reverse records", "samtools view -b -o out reads.sam"},
        {"CRAM with reverse records", "samtools view -C -o out reads.sam"},
    };
    // Each conversion writes over the same file, out, whose name has no extension to tell its
    // format.
    for (const auto& [name, command] : conversions) {
        // The commands name their files relative to the scratch directory, so the shell must
        // change to it first.
        shell("cd '" + dir.path("") + "' && " + command);
        for (const Mode& mode : modes) {
            std::vector<std::string> args = {"-1", fastq, "-2", dir.path("out"), "-q"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            const ToolRun run = runTool(args);
            // The tool's standard error is added to the message, as it would name the first record
            // that differs.
            EXPECT_EQ(run.status, 0) << name << ", " << mode.name << ": " << run.err;
        }
    }
}

TEST(Qualities, ABinnedCopyDiffersAndIsListed) {
    ScratchDir dir;
    const std::vector<Record> records = instrumentRecords(200, 11);
    const std::vector<Record> copy = binned(records);
    const std::string fastq = dir.write("reads.fq", fastqOf(records));
    dir.write("binned.fq", fastqOf(copy));
    shell("cd '" + dir.path("") + "' && samtools import -O cram -0 binned.fq -o binned.cram");
    const std::string cram = dir.path("binned.cram");
    // The bases alone agree: only the qualities tell the copy from the original.
    const ToolRun bases = runTool({"-1", fastq, "-2", cram});
    EXPECT_EQ(bases.status, 0) << bases.err;
    // The model works from the records in memory, so the CRAM must give back the binned qualities
    // unchanged for the texts to match.
    const Expected expected = expectedFor(records, copy);
    // If binning had changed nothing, the checks for a difference below would have nothing to
    // find, so the test ends here.
    ASSERT_NE(expected.report, "");
    for (const Mode& mode : modes) {
        // With - as its path the listing goes to standard output, which is why it is checked in
        // run.out and not read from a file.
        std::vector<std::string> args = {"-1", fastq, "-2", cram, "-q", "-d", "-"};
        args.insert(args.end(), mode.args.begin(), mode.args.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << mode.name;
        EXPECT_EQ(run.err, loaded(records.size()) + loaded(copy.size()) + expected.report)
            << mode.name;
        EXPECT_EQ(run.out, expected.table) << mode.name;
    }
}

TEST(Qualities, InputsWithoutQualitiesAreErrorsNamingTheFile) {
    ScratchDir dir;
    const std::string fastq = dir.write("reads.fq", fastqOf({{"ACGT", "IIII"}, {"GGA", "II#"}}));
    const std::string fasta = dir.write("reads.fa", ">r0\nACGT\n>r1\nGGA\n");
    // The first record has qualities and the second has * in their place, so the error must come
    // from record 2 and not from the start of the file.
    const std::string sam = dir.write("reads.sam", "@HD\tVN:1.6\n"
                                                   "r0\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n"
                                                   "r1\t4\t*\t0\t0\t*\t*\t0\t0\tGGA\t*\n");
    shell("cd '" + dir.path("") +
          "' && samtools view -b -o reads.bam reads.sam && samtools view -C -o reads.cram "
          "reads.sam");
    const std::string noQualities = " has no qualities; --qualities needs them";
    // An input that must be turned down under --qualities, with the message expected for it.
    struct Refused {
        std::string file;
        std::string message;
    };
    // Records are counted from 1. A FASTA file fails at its first record, while the SAM, BAM and
    // CRAM fail at the second, whose name is given as well.
    const std::vector<Refused> cases = {
        {fasta, "FASTA record 1 in '" + fasta + "'" + noQualities},
        {sam, "primary record 2 ('r1') in '" + sam + "'" + noQualities},
        {dir.path("reads.bam"),
         "primary record 2 ('r1') in '" + dir.path("reads.bam") + "'" + noQualities},
        {dir.path("reads.cram"),
         "primary record 2 ('r1') in '" + dir.path("reads.cram") + "'" + noQualities},
    };
    for (const Refused& c : cases) {
        // Without --qualities the bases are all there is to compare, and they agree.
        EXPECT_EQ(runTool({"-1", fastq, "-2", c.file}).status, 0) << c.file;
        // Tries the input as the second file and as the first, since the message must name it in
        // either place.
        for (const bool second : {false, true}) {
            const ToolRun run =
                runTool(second ? std::vector<std::string>{"-1", fastq, "-2", c.file, "-q"}
                               : std::vector<std::string>{"-1", c.file, "-2", fastq, "-q"});
            EXPECT_EQ(run.status, 1) << c.file;
            // Status 1 is also what differing files give, so it is the message, followed by the
            // usage lines, that shows the input was refused.
            EXPECT_NE(run.err.find("Exception : [" + c.message + "]\n" + usageLines()),
                      std::string::npos)
                << run.err;
        }
    }
    // An input without any reads has nothing to lack.
    const std::string empty = dir.write("empty.fa", "");
    // Even FASTA is accepted here, because it is a record without qualities that causes the error,
    // not the format.
    EXPECT_EQ(runTool({"-1", empty, "-2", empty, "-q"}).status, 0);
    // Qualities of another length than the read make the record malformed, as without -q.
    const std::string shortQualities =
        dir.write("short.fq", "@r0\nACGT\n+\nIIII\n@r1\nGGA\n+\nII\n");
    const std::string longQualities =
        dir.write("long.fq", "@r0\nACGT\n+\nIIII\n@r1\nGGA\n+\nIIII\n@r2\nA\n+\nI\n");
    for (const std::string& file : {shortQualities, longQualities}) {
        // The same message is expected with and without -q, so the lengths must be checked even
        // when the qualities aren't compared.
        for (const bool withQualities : {false, true}) {
            std::vector<std::string> args = {"-1", fastq, "-2", file};
            if (withQualities) {
                args.push_back("-q");
            }
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, 1) << file;
            EXPECT_NE(run.err.find("malformed record 2 in '" + file + "'"), std::string::npos)
                << run.err;
        }
    }
}

} // namespace
