// Why two files differ, on pairs of files changed the way the tools that users run change them
// (make_fixtures.sh makes them before these tests run): the share of the differing reads in
// the class that the change should give, what the class tells beyond it, and the report, the
// listing and the summary that show it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ToolRunner.hpp"

using nlohmann::json;

namespace {

// Runs the tool with --why and checks its answer on three outputs: JSON from --summary, the
// tab-separated listing from -d, and the report on standard error. Tests on prepared pairs mostly
// go through diagnosisOf, which runs the tool and hands back the diagnosis object, and shareOf or
// trimmedEnds then pick figures out of it. Tests on small or generated reads write their own
// inputs into a ScratchDir and compare text, with listed splitting the table into rows. The
// prepared files must exist under the directory that the build passes in as DIAGNOSIS_FIXTURES.
const std::string fixtures = DIAGNOSIS_FIXTURES;

std::string fixture(const std::string& name) {
    return fixtures + "/" + name;
}

// The diagnosis of the summary of a run of the two files with --why.
json diagnosisOf(const std::string& first, const std::string& second,
                 const std::vector<std::string>& options = {}) {
    // With "-" as the summary's target the JSON is all that standard output may hold, since
    // run.out is parsed whole below. An extra option that prints there too would break the parse.
    const ToolRun run = runTool(
        joined({"-1", fixture(first), "-2", fixture(second), "--why", "--summary", "-"}, options));
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // don't compile in a function that returns one. A run that fails therefore still reaches the
    // parse, which throws on text that is not JSON.
    EXPECT_EQ(run.status, 1) << run.err;
    const json summary = json::parse(run.out);
    EXPECT_EQ(summary["answer"], "different");
    // A summary without a diagnosis gives a null value here. Looking up a key in it through a
    // const reference then throws, so the test fails instead of comparing against nothing.
    return summary.value("diagnosis", json());
}

// The share is a fraction from 0 to 1, not a percentage. A class absent from the summary counts as
// 0.0; the contains check is needed because operator[] on a const json must not be given a key
// that is missing.
double shareOf(const json& diagnosis, const std::string& kind) {
    const json& classes = diagnosis["classes"];
    return classes.contains(kind) ? classes[kind]["share"].get<double>() : 0.0;
}

TEST(WhyTheyDiffer, EachToolsChangeIsClassedAsItsKind) {
    struct Case {
        const char* change;
        std::string first;
        std::string second;
        std::vector<std::string> options;
        std::string kind;
        // 1.0 demands that every differing read falls in the class. A lower bound leaves room for
        // reads that rightly land in another one, such as the copies in the QC-fail case.
        double leastShare;
    };
    const std::vector<Case> cases = {
        {"seqkit rmdup -s", "copies.fq", "rmdup.fq", {}, "copies", 0.99},
        {"samtools markdup -r", "copies.bam", "markdup.bam", {}, "copies", 0.99},
        {"samtools markdup -r, against the FASTQ", "copies.fq", "markdup.bam", {}, "copies", 0.99},
        {"seqtk trimfq", "reads.fq", "trimfq.fq", {}, "trimmed", 0.95},
        {"cutadapt -u", "reads.fq", "cutadapt.fq", {}, "trimmed", 0.95},
        {"samtools view -F 4", "reads.fq", "mapped.bam", {}, "missing", 1.0},
        {"binned qualities in CRAM", "reads.fq", "binned.cram", {"-q"}, "qualities", 0.99},
        {"1 % of bases N", "reads.fq", "masked.fq", {}, "masked", 0.95},
        {"a substitution in 1 % of reads", "reads.fq", "edited.fq", {}, "edited", 0.95},
        {"mates swapped in 10 pairs", "reads.fq", "mates_swapped.fq", {"--names"}, "mates", 1.0},
        {"a UMI changed in 5 % of reads", "tagged.fq", "umi_changed.fq", {"--tags"}, "tags", 1.0},
        // A QC-failed record whose read the file holds again unfailed is copies.
        {"samtools view -F 0x200", "qcfail.bam", "qcpass.bam", {}, "missing", 0.8},
        // The other way round: file 2 has what file 1 lost.
        {"trimmed, as file 1", "cutadapt.fq", "reads.fq", {}, "trimmed", 0.95},
        {"samtools view -F 4, as file 1", "mapped.bam", "reads.fq", {}, "missing", 1.0},
    };
    for (const Case& c : cases) {
        const json diagnosis = diagnosisOf(c.first, c.second, c.options);
        EXPECT_GE(shareOf(diagnosis, c.kind), c.leastShare) << c.change << ": " << diagnosis;
        // Checked apart from the share: the first expectation reads the numbers, this one the name
        // that the tool itself picks as the leading class.
        EXPECT_EQ(diagnosis["leading_class"], c.kind) << c.change;
    }
}

// The pairs whose trimmed copy lacks each pair of ends, the commonest first.
std::vector<std::pair<std::pair<int, int>, std::uint64_t>> trimmedEnds(const json& diagnosis) {
    std::vector<std::pair<std::pair<int, int>, std::uint64_t>> ends;
    for (const json& e : diagnosis["trimmed_ends"]) {
        ends.push_back(
            {{e["start"].get<int>(), e["end"].get<int>()}, e["pairs"].get<std::uint64_t>()});
    }
    // Pairs of ends with equal counts come out in no fixed order, so only a clear leader at the
    // front can be relied on.
    std::sort(ends.begin(), ends.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return ends;
}

TEST(WhyTheyDiffer, TrimmedReadsLackTheEndsTheToolRemoved) {
    // One expected result per trimming tool: with {3, 7}, the commonest trimmed copy must lack 3
    // bases at one end and 7 at the other.
    struct Case {
        std::string trimmed;
        std::pair<int, int> ends; // the fewer first: the canonical form hides which end is 5'
    };
    for (const Case& c : {Case{"trimfq.fq", {3, 7}}, Case{"cutadapt.fq", {5, 8}}}) {
        const json diagnosis = diagnosisOf("reads.fq", c.trimmed);
        const auto ends = trimmedEnds(diagnosis);
        // Fatal, since ends[0] is read next and an empty list has no such element.
        ASSERT_FALSE(ends.empty()) << c.trimmed;
        EXPECT_EQ(ends[0].first, c.ends) << c.trimmed;
        std::uint64_t pairs = 0;
        for (const auto& e : ends) {
            pairs += e.second;
        }
        // Reads of a deep library overlap: a few hold a neighbour's trimmed copy as well as
        // their own, and take it.
        EXPECT_GE(ends[0].second, 0.95 * pairs) << c.trimmed;
        // The ends are those of the canonical form, which may be the flipped read, so the summary
        // must not claim that start and end follow the direction of sequencing.
        EXPECT_FALSE(diagnosis["trimmed_ends_as_sequenced"].get<bool>());
    }
}

TEST(WhyTheyDiffer, BinnedQualitiesShowTheIlluminaBins) {
    const json diagnosis = diagnosisOf("reads.fq", "binned.cram", {"-q"});
    EXPECT_TRUE(diagnosis["qualities_binned"].get<bool>());
    // Of each quality of file 1, the one it became on most bases.
    std::map<int, std::pair<int, std::uint64_t>> commonest;
    for (const json& m : diagnosis["quality_map"]) {
        // A quality seen for the first time starts as {0, 0}, so its first entry with any bases
        // wins; a later one replaces it only with strictly more. If 12 became 15 on 900 bases and
        // 22 on 40, the entry for 12 stays {15, 900}.
        auto& [to, bases] = commonest[m["from"].get<int>()];
        if (m["bases"].get<std::uint64_t>() > bases) {
            to = m["to"].get<int>();
            bases = m["bases"].get<std::uint64_t>();
        }
    }
    // Without this an empty quality map would pass, as the loop below would check nothing.
    ASSERT_FALSE(commonest.empty());
    for (const auto& [from, to] : commonest) {
        // The first bound above the quality decides: 23 is not below 20 but is below 25, so it
        // must have become 22. All from 40 up must become 40.
        const int bin = from < 10   ? 6
                        : from < 20 ? 15
                        : from < 25 ? 22
                        : from < 30 ? 27
                        : from < 35 ? 33
                        : from < 40 ? 37
                                    : 40;
        EXPECT_EQ(to.first, bin) << from;
    }
    // A second run without the summary, as the same bins must also show in the report, there
    // folded into ranges.
    const ToolRun run =
        runTool({"-1", fixture("reads.fq"), "-2", fixture("binned.cram"), "-q", "--why"});
    EXPECT_NE(run.err.find("binned: 2-9>6, 10-19>15, 20-24>22, 25-29>27, 30-34>33, 35-39>37, "
                           "40>40"),
              std::string::npos)
        << run.err;
}

TEST(WhyTheyDiffer, MissingReadsGetTheHintsTheirInputsGive) {
    const ToolRun run = runTool({"-1", fixture("reads.fq"), "-2", fixture("mapped.bam"), "--why"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("file 2 holds alignments but no unmapped record (FLAG 0x4): the "
                           "unmapped reads may have been dropped"),
              std::string::npos)
        << run.err;
    struct Case {
        std::string first;
        std::string second;
        std::vector<std::string> hints;
    };
    const std::vector<Case> cases = {
        {"aligned.bam",
         "mapped.bam",
         {"file 2 holds alignments but no unmapped record (FLAG 0x4): the unmapped reads may "
          "have been dropped"}},
        {"qcfail.bam",
         "qcpass.bam",
         {"file 2 holds no QC-fail record (FLAG 0x200) where file 1 holds 120: they may have "
          "been filtered out"}},
        {"qcpass.bam",
         "qcfail.bam",
         {"file 1 holds no QC-fail record (FLAG 0x200) where file 2 holds 120: they may have "
          "been filtered out"}},
    };
    for (const Case& c : cases) {
        const json diagnosis = diagnosisOf(c.first, c.second);
        // Compares the whole array, so a hint too many, a hint missing or another order fails as
        // well as a wrong wording.
        EXPECT_EQ(diagnosis["missing_hints"], json(c.hints)) << c.first << " " << c.second;
        EXPECT_NEAR(shareOf(diagnosis, "missing") + shareOf(diagnosis, "copies"), 1.0, 1e-9)
            << diagnosis;
    }
    // The whole alignment holds its unmapped reads: the reads it lacks are not for that.
    const json diagnosis = diagnosisOf("mapped.bam", "aligned.bam");
    EXPECT_EQ(shareOf(diagnosis, "missing"), 1.0);
    // Exactly one hint, though both inputs are alignments: a second would mean that the file which
    // kept its unmapped reads was blamed too.
    EXPECT_EQ(diagnosis["missing_hints"].size(), 1u) << diagnosis;
}

TEST(WhyTheyDiffer, MatesExchangedAreCountedByPairs) {
    const json diagnosis = diagnosisOf("reads.fq", "mates_swapped.fq", {"--names"});
    EXPECT_EQ(diagnosis["mate_exchanges"], 10);
    // Ten exchanged pairs make 40 reads: two mates in each pair, and each mate differs once as
    // file 1 has it and once as file 2 has it.
    EXPECT_EQ(diagnosis["classes"]["mates"]["reads"], 40);
}

// The listing's lines, by their read: the class and the counterpart.
std::map<std::string, std::pair<std::string, std::string>> listed(const std::string& text,
                                                                  std::size_t columns) {
    std::map<std::string, std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) {
            cells.push_back(cell);
        }
        // getline yields no cell after a final tab, so a row whose counterpart is empty comes out
        // one cell short: "r\t2\t1\tcopies\t" splits into 4 cells, not 5.
        if (cells.size() == columns - 1) {
            cells.push_back(""); // no counterpart
        }
        EXPECT_EQ(cells.size(), columns) << line;
        // Class and counterpart are the last two columns in either layout, so they are counted
        // from the end: cells 3 and 4 of 5, or 4 and 5 of 6. A read on several rows would keep
        // only its last.
        lines[cells[0]] = {cells[columns - 2], cells[columns - 1]};
    }
    return lines;
}

TEST(WhyTheyDiffer, TheListingGivesEachReadsClassAndCounterpart) {
    ScratchDir dir;
    const std::string pieces =
        fastq({"ACGTTGCAAGGCTTAACCGGTTAAGGCCAATTGG", "TTTTGGGGCCCCAAAATTTTGGGGCCCCAAAACC",
               "GATTACAGATTACAGATTACAGATTACAGATTA", "GATTACAGATTACAGATTACAGATTACAGATTA"});
    const std::string changed =
        fastq({"ACGTTGCAAGGCTTAACCGGTTAAGG", "GATTACAGATTACAGATTACAGATTACAGATTA",
               "CCCCCCCCCCGGGGGGGGGGAAAAAAAAAATT"});
    const std::string first = dir.write("first.fq", pieces);
    const std::string second = dir.write("second.fq", changed);
    for (const std::vector<std::string>& fields :
         {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
        const ToolRun run =
            runTool(joined({"-1", first, "-2", second, "--why", "-d", "-"}, fields));
        EXPECT_EQ(run.status, 1) << run.err;
        // With -q the quality gets a column of its own after the read.
        const std::size_t columns = fields.empty() ? 5 : 6;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
                  fields.empty() ? "read\tfile1\tfile2\tclass\tcounterpart"
                                 : "read\tquality\tfile1\tfile2\tclass\tcounterpart");
        const auto lines = listed(run.out, columns);
        // Five distinct reads differ: the long read and its trimmed copy, the GATTACA read held
        // twice against once, and one unrelated read in each file. Fatal, as the lookups below
        // throw on a read that is not listed.
        ASSERT_EQ(lines.size(), 5u) << run.out;
        // The canonical forms: "ACGT..." stays, its trimmed copy "ACGT...GG" too.
        EXPECT_EQ(
            lines.at("ACGTTGCAAGGCTTAACCGGTTAAGGCCAATTGG"),
            std::make_pair(std::string("trimmed"), std::string("ACGTTGCAAGGCTTAACCGGTTAAGG")));
        EXPECT_EQ(lines.at("ACGTTGCAAGGCTTAACCGGTTAAGG").first, "trimmed");
        EXPECT_EQ(lines.at("GATTACAGATTACAGATTACAGATTACAGATTA"),
                  std::make_pair(std::string("copies"), std::string()));
        // The listing shows the canonical form: the read written as "CCCC...AATT" flips to
        // "AATT...GGGG", which sorts first.
        EXPECT_EQ(lines.at("AATTTTTTTTTTCCCCCCCCCCGGGGGGGGGG").first, "missing");
        EXPECT_EQ(lines.at("GGTTTTGGGGCCCCAAAATTTTGGGGCCCCAAAA").first, "missing");
        // Shares are of the 5 differing reads, so 1 is 20 % and 2 are 40 %. The trimmed copy has
        // 26 of 34 bases, hence 0 and 8 removed. The text stops after the last "e.g. ", leaving
        // open which missing read is the example.
        EXPECT_NE(run.err.find("why they differ, by 5 reads whose counts differ:\n"
                               "  copies: 1 read (20.0 %), e.g. GATTACAGATTACAGATTACAGATTACAGATTA "
                               "2 times in file 1, once in file 2\n"
                               "    1 copies more in one file than in the other\n"
                               "  trimmed: 2 reads (40.0 %), e.g. ACGTTGCAAGGCTTAACCGGTTAAGG in "
                               "file 2, ACGTTGCAAGGCTTAACCGGTTAAGGCCAATTGG in file 1\n"
                               "    bases removed at the two ends: 0 and 8 (1 pair)\n"
                               "  missing: 2 reads (40.0 %), e.g. "),
                  std::string::npos)
            << run.err;
    }
}

// Beyond their share of the budget (a sixteenth, 16 MiB at least, half of it in use) the
// differing reads go to the temp dir, to give the report and the listing of a run that held
// them; a temp dir they cannot be written to is an error, not an answer.
TEST(WhyTheyDiffer, ReadsBeyondTheirShareGoToTheTempDir) {
    ScratchDir dir;
    std::vector<std::string> reads;
    std::vector<std::string> edited;
    for (std::uint64_t i = 0; i < 30000; ++i) {
        reads.push_back(randomBases(100, i + 1));
        edited.push_back(reads.back());
        if (i % 2 == 0) {
            // The new base always differs from the old: A becomes C, anything else becomes A. With
            // 15000 reads edited, each differing as original and as edited copy, the report must
            // count 30000.
            edited.back()[50] = edited.back()[50] == 'A' ? 'C' : 'A';
        }
    }
    const std::string first = dir.write("reads.fq", fastq(reads));
    const std::string second = dir.write("edited.fq", fastq(edited));
    // Never created, so that writing to it as a temp dir fails.
    const std::string missing = dir.path("missing");
    const auto run = [&](const std::string& memory, const std::string& temp,
                         const std::string& listing) {
        ToolSettings settings;
        settings.environment = {"TMPDIR=" + temp};
        return runTool({"-1", first, "-2", second, "--why", "-Q", "-m", memory, "-d", listing},
                       settings);
    };
    // A budget that the machine's memory may cut down, which the temp dir must then serve.
    const ToolRun held = run("8G", dir.path(""), dir.path("held.tsv"));
    EXPECT_EQ(held.status, 1) << held.err;
    EXPECT_NE(held.err.find("edited: 30000 reads (100.0 %)"), std::string::npos) << held.err;
    // A sixteenth of 64M is 4 MiB, so the floor of 16 MiB applies, against 512 MiB for the full
    // 8G.
    const ToolRun spilled = run("64M", dir.path(""), dir.path("spilled.tsv"));
    EXPECT_EQ(spilled.status, 1);
    EXPECT_EQ(spilled.err, held.err);
    EXPECT_EQ(readFile(dir.path("spilled.tsv")), readFile(dir.path("held.tsv")));
    // The same budget as the spilled run, so this failure also shows that a run with 64M does need
    // the temp dir.
    const ToolRun failed = run("64M", missing, dir.path("failed.tsv"));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Exception : [Can't write sorted reads to '" + missing +
                              "': No such file or directory]"),
              std::string::npos)
        << failed.err;
    // Status 1 also means that the files differ, so only the error text and the absence of a
    // report tell a failed run from an answer.
    EXPECT_EQ(failed.err.find("why they differ"), std::string::npos) << failed.err;
}

TEST(WhyTheyDiffer, FilesThatAgreeAreReportedAsWithoutIt) {
    ScratchDir dir;
    const std::string reads = dir.write("reads.fq", fastq({"ACGTACGTTT", "GGGACCATTA"}));
    const std::string summary = dir.path("run_mqc.json");
    const ToolRun plain = runTool({"-1", reads, "-2", reads, "-d", dir.path("plain.tsv")});
    const ToolRun why = runTool(
        {"-1", reads, "-2", reads, "--why", "-d", dir.path("why.tsv"), "--summary", summary});
    EXPECT_EQ(why.status, 0);
    EXPECT_EQ(why.err, plain.err);
    // The two extra columns stand in the header even when no read is listed.
    EXPECT_EQ(readFile(dir.path("why.tsv")), "read\tfile1\tfile2\tclass\tcounterpart\n");
    const json content = json::parse(readFile(summary));
    // The column for the leading class is left out when there is no difference to name.
    EXPECT_FALSE(content["headers"].contains("leading_difference"));
}

TEST(WhyTheyDiffer, TheMultiqcRowNamesTheLeadingClass) {
    ScratchDir dir;
    const std::string summary = dir.path("rmdup_mqc.json");
    const ToolRun run = runTool(
        {"-1", fixture("copies.fq"), "-2", fixture("rmdup.fq"), "--why", "--summary", summary});
    EXPECT_EQ(run.status, 1);
    const json content = json::parse(readFile(summary));
    // The row is keyed by the summary's file name without "_mqc.json".
    EXPECT_EQ(content["data"]["rmdup"]["leading_difference"], "copies");
    EXPECT_TRUE(content["headers"].contains("leading_difference"));
}

TEST(WhyTheyDiffer, ItCannotBeAskedOfADigest) {
    ScratchDir dir;
    const std::string reads = dir.write("reads.fq", fastq({"ACGTACGTTT"}));
    const ToolRun both = runTool({"-1", reads, "-s", "--why"});
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.err.find("--why"), std::string::npos) << both.err;
    const std::string digest = dir.path("reads.digest");
    // Makes sure that a digest can be made at all, since the next line uses the output of such a
    // run without looking at its status.
    ASSERT_EQ(runTool({"-1", reads, "-s"}).status, 0);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next run reads it.
    std::ofstream(digest) << runTool({"-1", reads, "-s"}).out;
    // No option marks the first input as a digest here, so the tool has to refuse it from what the
    // file holds.
    const ToolRun fromDigest = runTool({"-1", digest, "-2", reads, "--why"});
    EXPECT_EQ(fromDigest.status, 1);
    EXPECT_NE(fromDigest.err.find("option '--why' needs two read files"), std::string::npos)
        << fromDigest.err;
}

} // namespace
