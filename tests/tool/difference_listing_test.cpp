// The --differences listing end to end: the table and the two lines after the report, in
// memory and with runs on disk, to a file and to standard output; the report left as it was;
// and every way writing the listing can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolRunner.hpp"

namespace {

const std::string header = "read\tfile1\tfile2\n";

std::string loaded(std::size_t reads) {
    return (reads == 0 ? "" : "\r\rprocessed 1 reads") + std::string("sorting the reads\n");
}

std::string failure(const std::string& message) {
    return "Exception : [" + message + "]\n" + usageLines();
}

std::string totals(std::uint64_t lost, std::uint64_t gained) {
    return "file 1 has " + std::to_string(lost) + " reads that file 2 lacks\nfile 2 has " +
           std::to_string(gained) + " reads that file 1 lacks\n";
}

std::string countsDiffer(std::size_t first, std::size_t second) {
    return "files have a different number of reads\nfile 1 has " + std::to_string(first) +
           " reads\nfile 2 has " + std::to_string(second) + " reads\n";
}

std::string firstDiffered(std::size_t position, const std::string& first,
                          const std::string& second) {
    return "files first differed at read " + std::to_string(position) + "\nfile 1 had: " + first +
           "\nfile 2 had: " + second + "\n";
}

struct Mode {
    const char* name;
    std::vector<std::string> args;
};

// A budget of one byte puts every read into a run of its own, merged over several passes.
const std::vector<Mode> modes = {{"in memory", {}}, {"runs on disk", {"--memory", "1B"}}};

// For tens of thousands of reads, where runs of one read each would take seconds.
const std::vector<Mode> largeModes = {{"in memory", {}}, {"runs on disk", {"--memory", "256K"}}};

std::vector<std::string> withMode(std::vector<std::string> args, const Mode& mode) {
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    return args;
}

struct Listed {
    const char* read; // as it stands in the table
    std::uint64_t first;
    std::uint64_t second;
};

std::string table(const std::vector<Listed>& lines) {
    std::string text = header;
    for (const auto& line : lines) {
        text += std::string(line.read) + "\t" + std::to_string(line.first) + "\t" +
                std::to_string(line.second) + "\n";
    }
    return text;
}

struct Case {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::string report;         // empty when the files agree
    std::vector<Listed> listed; // in the order of the table
    std::uint64_t lost;
    std::uint64_t gained;
};

const std::vector<Case>& listingCases() {
    static const std::vector<Case> cases = {
        {"both empty", {}, {}, "", {}, 0, 0},
        {"reordered and flipped",
         {"AACG", "TTTT", "GATTACA"},
         {"TGTAATC", "AAAA", "CGTT"},
         "",
         {},
         0,
         0},
        {"a read repeated on one side",
         {"AAAC", "AAAC", "GTTT", "CCGA"},
         {"AAAC", "AAGG", "CCTT", "CCGA"},
         firstDiffered(1, "AAAC", "AAGG"),
         {{"AAAC", 3, 1}, {"AAGG", 0, 2}},
         2,
         2},
        {"a read on both sides with different counts",
         {"ACGT", "ACGT", "TTTT"},
         {"ACGT", "AAAA", "AAAA"},
         firstDiffered(1, "ACGT", "AAAA"),
         {{"AAAA", 1, 2}, {"ACGT", 2, 1}},
         1,
         1},
        {"the same number of reads, one changed",
         {"AAAA", "CCCC", "GATA"},
         {"AAAA", "CCCC", "GATC"},
         firstDiffered(2, "GATA", "GATC"),
         {{"GATA", 1, 0}, {"GATC", 0, 1}},
         1,
         1},
        {"only in file 1",
         {"AAAA", "CCCC", "GATC"},
         {"TTTT", "GGGG"},
         countsDiffer(3, 2),
         {{"GATC", 1, 0}},
         1,
         0},
        {"only in file 2",
         {"AAAA"},
         {"AAAA", "CATG", "CATG"},
         countsDiffer(1, 3),
         {{"CATG", 0, 2}},
         0,
         2},
        {"a flipped copy counts as the read",
         {"AACC", "GGTT"},
         {"AACC", "GGTT", "AACC"},
         countsDiffer(2, 3),
         {{"AACC", 2, 3}},
         0,
         1},
        {"file 1 empty",
         {},
         {"ACGT", "GG"},
         countsDiffer(0, 2),
         {{"ACGT", 0, 1}, {"CC", 0, 1}},
         0,
         2},
        {"file 2 empty", {"TTTT", "TTTT"}, {}, countsDiffer(2, 0), {{"AAAA", 2, 0}}, 2, 0},
        // Each read begins with A and ends in C, so it is its own canonical form, except the
        // one that begins with \r, which sorts before every letter. Bytes from 0x80 sort after
        // all others.
        {"reads holding tab, backslash, CR and control bytes",
         {"A\tC",
          "A\xc3\xa9"
          "C",
          "A\\C", "A\rC", "\rGGT",
          "A\x01\x1b\x7f"
          "C",
          "A\tC"},
         {"A\tC", "A\\C", "A\\\\C"},
         countsDiffer(7, 3),
         {{"\\rGGT", 1, 0},
          {"A\\x01\\x1b\\x7fC", 1, 0},
          {"A\\tC", 2, 1},
          {"A\\rC", 1, 0},
          {"A\\\\\\\\C", 0, 1},
          {"A\xc3\xa9"
           "C",
           1, 0}},
         5,
         1},
    };
    return cases;
}

TEST(Differences, TablesAndTotalsToAFileAndToStandardOutput) {
    for (const auto& c : listingCases()) {
        for (const auto& mode : modes) {
            for (const bool toStandardOutput : {false, true}) {
                const std::string name = std::string(c.name) + ", " + mode.name +
                                         (toStandardOutput ? ", standard output" : ", file");
                ScratchDir dir;
                const std::string a = dir.write("a.fa", fasta(c.first));
                const std::string b = dir.write("b.fq", fastq(c.second));
                const std::string listing = toStandardOutput ? "-" : dir.path("listing.tsv");
                const ToolRun run = runTool(withMode({"-1", a, "-2", b, "-d", listing}, mode));
                const bool differ = !c.report.empty();
                EXPECT_EQ(run.status, differ ? 1 : 0) << name;
                EXPECT_EQ(run.err, loaded(c.first.size()) + loaded(c.second.size()) + c.report +
                                       (differ ? totals(c.lost, c.gained) : ""))
                    << name;
                EXPECT_EQ(toStandardOutput ? run.out : readFile(listing), table(c.listed)) << name;
                if (!toStandardOutput) {
                    EXPECT_EQ(run.out, "") << name;
                }
            }
        }
    }
}

// The canonical form of a read of A, C, G, T and N, in either case.
std::string canonical(const std::string& read) {
    const std::string from = "ACGTacgtN";
    const std::string to = "TGCAtgcaN";
    std::string flipped(read.rbegin(), read.rend());
    for (char& c : flipped) {
        c = to.at(from.find(c));
    }
    return std::min(read, flipped);
}

struct Expected {
    std::string report;
    std::string totals;
    std::string table;
};

// The report as it was before the listing existed: different counts, or the first position at
// which the sorted canonical reads differ; and the table from counting every canonical read.
Expected expectedFor(const std::vector<std::string>& first,
                     const std::vector<std::string>& second) {
    std::vector<std::string> a;
    std::vector<std::string> b;
    std::transform(first.begin(), first.end(), std::back_inserter(a), canonical);
    std::transform(second.begin(), second.end(), std::back_inserter(b), canonical);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    Expected expected{"", "", header};
    if (a.size() != b.size()) {
        expected.report = countsDiffer(a.size(), b.size());
    } else {
        const auto where = std::mismatch(a.begin(), a.end(), b.begin());
        if (where.first != a.end()) {
            expected.report =
                firstDiffered(std::size_t(where.first - a.begin()), *where.first, *where.second);
        }
    }
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts;
    for (const auto& read : a) {
        ++counts[read].first;
    }
    for (const auto& read : b) {
        ++counts[read].second;
    }
    std::uint64_t lost = 0;
    std::uint64_t gained = 0;
    for (const auto& [read, count] : counts) {
        if (count.first != count.second) {
            expected.table += read + "\t" + std::to_string(count.first) + "\t" +
                              std::to_string(count.second) + "\n";
            lost += count.first > count.second ? count.first - count.second : 0;
            gained += count.second > count.first ? count.second - count.first : 0;
        }
    }
    if (!expected.report.empty()) {
        expected.totals = totals(lost, gained);
    }
    return expected;
}

// Runs the tool without the listing, and with it in memory and on disk; the report must be the
// same word for word in all three, with the two further lines only where a listing was asked for.
void expectReportUnchanged(const std::vector<std::string>& first,
                           const std::vector<std::string>& second, const std::string& name) {
    const Expected expected = expectedFor(first, second);
    const int status = expected.report.empty() ? 0 : 1;
    const std::string progress = loaded(first.size()) + loaded(second.size());
    ScratchDir dir;
    const std::string a = dir.write("a.fa", fasta(first));
    const std::string b = dir.write("b.fq", fastq(second));
    const ToolRun plain = runTool({"-1", a, "-2", b});
    EXPECT_EQ(plain.status, status) << name;
    EXPECT_EQ(plain.err, progress + expected.report) << name;
    EXPECT_EQ(plain.out, "") << name;
    for (const auto& mode : modes) {
        const std::string listing = dir.path("listing.tsv");
        const ToolRun run = runTool(withMode({"-1", a, "-2", b, "-d", listing}, mode));
        EXPECT_EQ(run.status, status) << name << ", " << mode.name;
        EXPECT_EQ(run.err, progress + expected.report + expected.totals)
            << name << ", " << mode.name;
        EXPECT_EQ(readFile(listing), expected.table) << name << ", " << mode.name;
    }
}

TEST(Differences, ReportOfTheComparisonCasesIsUnchanged) {
    struct Pair {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::string report; // as the comparison tests pin it
    };
    const std::vector<Pair> pairs = {
        {"repeats count", {"AAAA", "AAAA"}, {"AAAA", "TTTT"}, ""},
        {"sizes differ",
         {"AAAA", "CCCC", "GGGG"},
         {"AAAA", "CCCC", "GGGG", "TTTT"},
         countsDiffer(3, 4)},
        {"repeat missing", {"AAAA", "AAAA"}, {"AAAA", "CCCC"}, firstDiffered(1, "AAAA", "CCCC")},
        {"last position",
         {"AAAA", "CCCC", "GATA"},
         {"AAAA", "CCCC", "GATC"},
         firstDiffered(2, "GATA", "GATC")},
        {"prefix is not equal", {"AC"}, {"ACG"}, firstDiffered(0, "AC", "ACG")},
        {"report shows the canonical form", {"TTTT"}, {"CCCC"}, firstDiffered(0, "AAAA", "CCCC")},
        {"lower case kept apart", {"acgt"}, {"aaaa"}, firstDiffered(0, "acgt", "aaaa")},
        {"N is not a wildcard", {"ANGT"}, {"ACGT"}, firstDiffered(0, "ACNT", "ACGT")},
    };
    for (const auto& pair : pairs) {
        // The model must agree with the pinned report before it stands in for it below.
        EXPECT_EQ(expectedFor(pair.first, pair.second).report, pair.report) << pair.name;
        expectReportUnchanged(pair.first, pair.second, pair.name);
    }
}

// Few short reads, so that repeats, flipped copies and counts that differ by one come up often;
// half of the pairs have equal numbers of reads, which makes the first-difference report.
TEST(Differences, ReportAndTableOfRandomReadSets) {
    std::mt19937 random(1220);
    const std::vector<std::string> pool = {"A", "T", "AC", "GT", "CA", "AAG", "CTT", "GATC"};
    auto randomRead = [&] { return pool[random() % pool.size()]; };
    for (int round = 0; round < 24; ++round) {
        std::vector<std::string> first(random() % 8);
        std::generate(first.begin(), first.end(), randomRead);
        std::vector<std::string> second = first;
        std::shuffle(second.begin(), second.end(), random);
        if (round % 2 == 0) {
            for (unsigned changes = random() % 3; changes > 0 && !second.empty(); --changes) {
                second[random() % second.size()] = randomRead();
            }
        } else {
            second.resize(random() % 8);
            std::generate(second.begin(), second.end(), randomRead);
        }
        expectReportUnchanged(first, second, "round " + std::to_string(round));
        if (HasFailure()) {
            return;
        }
    }
}

// Distinct reads of 32 bases, the i-th from the bits of i, each its own canonical form.
std::vector<std::string> numberedReads(std::size_t from, std::size_t to) {
    std::vector<std::string> reads;
    for (std::size_t i = from; i < to; ++i) {
        std::string read = "A";
        for (int bit = 29; bit >= 0; --bit) {
            read += "AC"[(i >> bit) & 1];
        }
        reads.push_back(read + "C");
    }
    return reads;
}

// Well beyond the megabyte the listing gathers before it writes, so that it is written in
// several pieces; with runs on disk, the reads of the two files come from many runs.
TEST(Differences, LongListingIsWholeAndInOrder) {
    const std::size_t reads = 60000;
    std::vector<std::string> first = numberedReads(0, reads);
    std::vector<std::string> second = numberedReads(reads / 2, reads + reads / 2);
    std::string expected = header;
    for (const auto& read : numberedReads(0, reads / 2)) {
        expected += read + "\t1\t0\n";
    }
    for (const auto& read : numberedReads(reads, reads + reads / 2)) {
        expected += read + "\t0\t1\n";
    }
    ASSERT_GT(expected.size(), std::size_t(2) << 20);
    std::reverse(first.begin(), first.end());
    ScratchDir dir;
    const std::string a = dir.write("a.fa", fasta(first));
    const std::string b = dir.write("b.fa", fasta(second));
    for (const Mode& mode : largeModes) {
        const std::string listing = dir.path("listing.tsv");
        const ToolRun run = runTool(withMode({"-1", a, "-2", b, "-d", listing}, mode));
        EXPECT_EQ(run.status, 1) << mode.name;
        EXPECT_EQ(run.err, loaded(reads) + loaded(reads) +
                               firstDiffered(0, first.back(), second.front()) +
                               totals(reads / 2, reads / 2))
            << mode.name;
        EXPECT_TRUE(readFile(listing) == expected) << mode.name;
    }
}

// Reads of 150 bases with a read group each, the i-th of them from the seed i.
std::vector<std::string> seededReads(std::size_t from, std::size_t to) {
    std::vector<std::string> reads;
    for (std::size_t i = from; i < to; ++i) {
        reads.push_back(randomBases(150, i));
    }
    return reads;
}

std::string fastqInReadGroups(const std::vector<std::string>& reads) {
    std::string text;
    for (const std::string& read : reads) {
        // Copies of a read stay copies with their read group.
        text += "@r RG:Z:lane" + std::to_string(read[7] % 3) + "\n" + read + "\n+\n" +
                std::string(read.size(), 'I') + "\n";
    }
    return text;
}

// The rows of read groups in a run's summary.
std::string readGroupRows(const std::string& summary) {
    const std::size_t begin = summary.find("\"read_groups\": [");
    return begin == std::string::npos ? summary : summary.substr(begin, summary.find(']', begin));
}

// Held reads are joined in stretches of a few thousand reads of 150 bases each, on all cores;
// runs on disk are merged and joined on one thread: the two, and a run on one thread, must list
// the same reads in the same order, and report and tally them alike, wherever the differences
// fall against the stretches.
TEST(Differences, ListingIsTheSameInMemoryOnRunsAndOnOneThread) {
    const std::size_t n = 8000;
    const std::vector<std::string> base = seededReads(0, n);
    auto with = [](std::vector<std::string> reads, const std::vector<std::string>& more) {
        reads.insert(reads.end(), more.begin(), more.end());
        return reads;
    };
    auto copies = [](const std::string& read, std::size_t times) {
        return std::vector<std::string>(times, read);
    };
    std::vector<std::string> everyStretch = base;
    for (std::size_t i = 0; i < n; i += 300) {
        everyStretch[i][75] = everyStretch[i][75] == 'A' ? 'C' : 'A';
    }
    // Reads that begin with 40 As sort together, before all others.
    std::vector<std::string> leading;
    for (const std::string& read : seededReads(n, n + 5000)) {
        leading.push_back(std::string(40, 'A') + read.substr(40));
    }
    const std::string smallest(150, 'A');
    const std::string largest(150, 'N');
    struct Fixture {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::uint64_t onlyInFirst;
        std::uint64_t onlyInSecond;
    };
    const std::vector<Fixture> fixtures = {
        {"the same reads", base, base, 0, 0},
        {"the first read", with(base, {smallest}), base, 1, 0},
        {"the last read", base, with(base, {largest}), 0, 1},
        {"a read in every stretch", base, everyStretch, 27, 27},
        {"thousands of reads in one file only", with(base, {largest}), with(base, leading), 1,
         5000},
        {"copies across stretches", with(with(base, copies(base[5], 4000)), copies(largest, 3)),
         with(with(base, copies(base[5], 3999)), copies(largest, 5)), 1, 2},
        {"every read", base, seededReads(n, 2 * n), n, n},
    };
    struct Mode {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Mode> runModes = {
        {"in memory", {}}, {"on one thread", {"-t", "1"}}, {"runs on disk", {"--memory", "256K"}}};
    ScratchDir dir;
    const std::string listing = dir.path("listing.tsv");
    const std::string summary = dir.path("summary.json");
    struct Output {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Output> outputs = {{"listed", {"-d", listing}},
                                         {"diagnosed", {"-d", listing, "--why"}},
                                         {"read groups", {"--read-groups", "--summary", summary}}};
    for (const Fixture& fixture : fixtures) {
        std::vector<std::string> first = fixture.first;
        std::reverse(first.begin(), first.end());
        const std::string a = dir.write("a.fq", fastqInReadGroups(first));
        const std::string b = dir.write("b.fq", fastqInReadGroups(fixture.second));
        for (const Output& output : outputs) {
            const bool listed = output.args[0] == "-d";
            const bool differ = fixture.onlyInFirst + fixture.onlyInSecond > 0;
            std::string expectedErr;
            std::string expectedListing;
            for (std::size_t m = 0; m < runModes.size(); ++m) {
                const std::string name =
                    std::string(fixture.name) + ", " + output.name + ", " + runModes[m].name;
                std::remove(listing.c_str());
                const ToolRun run = runTool(
                    joined(joined({"-Q", "-1", a, "-2", b}, output.args), runModes[m].args));
                EXPECT_EQ(run.status, differ ? 1 : 0) << name;
                const std::string written =
                    listed ? readFile(listing) : readGroupRows(readFile(summary));
                if (m == 0) {
                    expectedErr = run.err;
                    expectedListing = written;
                    const std::string lacking = totals(fixture.onlyInFirst, fixture.onlyInSecond);
                    EXPECT_EQ(differ && listed, run.err.find(lacking) != std::string::npos) << name;
                } else {
                    EXPECT_EQ(run.err, expectedErr) << name;
                    EXPECT_TRUE(written == expectedListing) << name;
                }
            }
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST(Differences, FailedLoadLeavesAnExistingListingUntouched) {
    ScratchDir dir;
    const std::string good = dir.write("good.fa", fasta({"ACGT", "AAAA"}));
    const std::string malformed = dir.write("malformed.fq", "@r\nACGT\n+\nII\n");
    const std::string missing = dir.path("missing.fa");
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    };
    const std::vector<Case> cases = {
        {"file 1 missing", missing, good},
        {"file 2 missing", good, missing},
        {"file 2 malformed", good, malformed},
    };
    const std::string kept = "an earlier listing\n";
    for (const auto& c : cases) {
        for (const auto& mode : modes) {
            const std::string name = std::string(c.name) + ", " + mode.name;
            const std::string listing = dir.write("listing.tsv", kept);
            const ToolRun toFile =
                runTool(withMode({"-1", c.first, "-2", c.second, "-d", listing}, mode));
            EXPECT_EQ(toFile.status, 1) << name;
            EXPECT_NE(toFile.err.find("Exception : ["), std::string::npos) << name;
            EXPECT_EQ(readFile(listing), kept) << name;
            const ToolRun toOutput =
                runTool(withMode({"-1", c.first, "-2", c.second, "-d", "-"}, mode));
            EXPECT_EQ(toOutput.status, 1) << name;
            // Where the second input fails, the first's progress stops wherever it was.
            EXPECT_EQ(failureReport(toOutput.err), failureReport(toFile.err)) << name;
            EXPECT_EQ(toOutput.out, "") << name;
        }
    }
}

TEST(Differences, ListingThatCannotBeCreatedIsReportedAfterTheLoads) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", fasta({"ACGT", "AAAA"}));
    const std::string b = dir.write("b.fa", fasta({"ACGT"}));
    shell("mkdir '" + dir.path("sub") + "'");
    struct Case {
        std::string listing;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {dir.path("none/listing.tsv"), "No such file or directory"},
        {dir.path("sub"), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        for (const auto& mode : modes) {
            const ToolRun run = runTool(withMode({"-1", a, "-2", b, "-d", c.listing}, mode));
            EXPECT_EQ(run.status, 1) << c.listing << ", " << mode.name;
            EXPECT_EQ(run.err,
                      loaded(2) + loaded(1) +
                          failure("Can't write differences to '" + c.listing + "': " + c.reason))
                << c.listing << ", " << mode.name;
        }
    }
}

TEST(Differences, ListingThatIsAnInputIsACommandLineError) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", fasta({"ACGT"}));
    const std::string b = dir.write("b.fa", fasta({"AAAA"}));
    shell("ln -s '" + a + "' '" + dir.path("link.fa") + "' && ln '" + b + "' '" +
          dir.path("hard.fa") + "'");
    const std::vector<std::string> listings = {a, b, dir.path("./a.fa"), dir.path("link.fa"),
                                               dir.path("hard.fa")};
    for (const auto& listing : listings) {
        for (const auto& mode : modes) {
            const ToolRun run = runTool(withMode({"-1", a, "-2", b, "-d", listing}, mode));
            EXPECT_EQ(run.status, 1) << listing;
            EXPECT_EQ(run.err, "Exception : [the file of option '--differences' is an input "
                               "file: '" +
                                   listing + "']. Exiting.\n")
                << listing;
            EXPECT_EQ(run.out, "") << listing;
        }
    }
    EXPECT_EQ(readFile(a), fasta({"ACGT"}));
    EXPECT_EQ(readFile(b), fasta({"AAAA"}));
}

// Runs the tool with standard output on the given descriptor and, when given, a limit on the
// size of the files it writes, beyond which writes fail with EFBIG instead of raising SIGXFSZ.
ToolRun runWithOutput(const std::vector<std::string>& args, int out,
                      rlim_t fileSizeLimit = RLIM_INFINITY) {
    char errTemplate[] = "/tmp/cc-err-XXXXXX";
    const int errFd = mkstemp(errTemplate);
    if (errFd < 0) {
        ADD_FAILURE() << "cannot create a capture file";
        return ToolRun{};
    }
    ToolArguments arguments(args);
    const rlimit fileSize{fileSizeLimit, fileSizeLimit};
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        std::signal(SIGXFSZ, SIG_IGN);
        if (fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            _exit(126);
        }
        execv(arguments.argv()[0], arguments.argv());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    close(errFd);
    ToolRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.err = readFile(errTemplate);
    unlink(errTemplate);
    return run;
}

TEST(Differences, ClosedPipeOnStandardOutputIsReported) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", fasta({"ACGT", "AAAA"}));
    const std::string same = dir.write("same.fa", fasta({"TTTT", "ACGT"}));
    const std::string b = dir.write("b.fa", fasta(numberedReads(0, 40000)));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const std::string brokenPipe = failure("Can't write differences to '-': Broken pipe");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        // The header line alone still has to reach its reader.
        {"files agree", {"-1", a, "-2", same, "-d", "-"}, 1, loaded(2) + loaded(2) + brokenPipe},
        {"listing longer than a pipe holds",
         {"-1", a, "-2", b, "-d", "-"},
         1,
         loaded(2) + loaded(40000) + countsDiffer(2, 40000) + brokenPipe},
        // Without the listing standard output is never written, so its state does not matter.
        {"no listing", {"-1", a, "-2", b}, 1, loaded(2) + loaded(40000) + countsDiffer(2, 40000)},
    };
    for (const auto& c : cases) {
        for (const auto& mode : largeModes) {
            const ToolRun run = runWithOutput(withMode(c.args, mode), ends[1]);
            EXPECT_EQ(run.status, c.status) << c.name << ", " << mode.name;
            EXPECT_EQ(run.err, c.err) << c.name << ", " << mode.name;
        }
    }
    close(ends[1]);
}

// A full disk, made by a file size limit and by a small file system.
TEST(Differences, FullDiskIsReported) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", fasta(numberedReads(0, 2000)));
    const std::string b = dir.write("b.fa", "");
    const std::string expectedStart = loaded(2000) + loaded(0) + countsDiffer(2000, 0);
    const int devNull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull, 0);
    // Standard error stays far below the limit; the listing of 2000 reads is some 70 kB.
    const std::string limited = dir.path("limited.tsv");
    const ToolRun run = runWithOutput({"-1", a, "-2", b, "-d", limited}, devNull, 16 * 1024);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, expectedStart +
                           failure("Can't write differences to '" + limited + "': File too large"));
    close(devNull);

    const std::string small = dir.path("small");
    shell("mkdir '" + small + "'");
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    const std::string full = small + "/listing.tsv";
    for (const auto& mode : modes) {
        const ToolRun onFull = runTool(withMode({"-1", a, "-2", b, "-d", full}, mode));
        EXPECT_EQ(onFull.status, 1) << mode.name;
        EXPECT_EQ(onFull.err, expectedStart + failure("Can't write differences to '" + full +
                                                      "': No space left on device"))
            << mode.name;
    }
    umount(small.c_str());
}

} // namespace
