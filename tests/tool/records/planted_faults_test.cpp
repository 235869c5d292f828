// Each fault planted in the fixtures (make_fixtures.sh) is found with the option that compares
// its field, and the listing names exactly the records involved; with --read-groups the summary
// counts each lane apart, in JSON and for MultiQC.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ToolRunner.hpp"

using nlohmann::json;

namespace {

const std::string fixtures = RECORD_FIXTURES;

std::string fixture(const std::string& name) {
    return fixtures + "/" + name;
}

// The name of pair i, as make_fixtures.sh gives it.
std::string pairName(int i) {
    return "SIM:28:FC28:1:1101:" + std::to_string(1000 + i) + ":" + std::to_string(2000 + 7 * i);
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    return fields;
}

// The header of a listing, and its lines without their first column (the read), sorted.
struct Listing {
    std::string header;
    std::vector<std::string> lines;
};

Listing listingOf(const std::string& table) {
    Listing listing;
    std::istringstream in(table);
    std::getline(in, listing.header);
    for (std::string line; std::getline(in, line);) {
        listing.lines.push_back(line.substr(line.find('\t') + 1));
    }
    std::sort(listing.lines.begin(), listing.lines.end());
    return listing;
}

// The barcode and UMI of pair i, as pairs.tsv gives them: its name, BC and RX on line i + 1.
std::vector<std::string> pairTags(int i) {
    std::istringstream in(readFile(fixture("pairs.tsv")));
    std::string line;
    for (int n = 0; n <= i; ++n) {
        std::getline(in, line);
    }
    std::vector<std::string> fields = fieldsOf(line);
    EXPECT_EQ(fields.size(), 3u) << line;
    EXPECT_EQ(fields[0], pairName(i)) << line;
    fields.resize(3);
    return fields;
}

TEST(PlantedFaults, EachIsFoundAndTheListingNamesItsRecords) {
    const std::vector<std::string> tags = pairTags(50);
    const std::string bc = "Z:" + tags[1];
    struct Case {
        const char* fault;
        std::vector<std::string> args;
        std::string header;
        std::vector<std::string> lines; // sorted
    };
    const std::vector<Case> cases = {
        {"one name changed",
         {"-1", fixture("R1.fq"), "-2", fixture("renamed_R1.fq"), "-n"},
         "read\tname\tmate\tfile1\tfile2",
         {pairName(10) + "\t1\t1\t0", "SIM:28:FC28:1:1101:1010:2071\t1\t0\t1"}},
        {"two reads' mates swapped between pairs",
         {"-1", fixture("R2.fq"), "-2", fixture("swapped_R2.fq"), "--names"},
         "read\tname\tmate\tfile1\tfile2",
         {pairName(20) + "\t2\t0\t1", pairName(20) + "\t2\t1\t0", pairName(21) + "\t2\t0\t1",
          pairName(21) + "\t2\t1\t0"}},
        {"one mate dropped",
         {"-1", fixture("unaligned.bam"), "-2", fixture("dropped.bam"), "-n"},
         "read\tname\tmate\tfile1\tfile2",
         {pairName(30) + "\t2\t1\t0"}},
        {"one tag value changed",
         {"-1", fixture("tagged.bam"), "-2", fixture("tag_changed.bam"), "--tags", "RX,BC"},
         "read\tBC\tRX\tfile1\tfile2",
         {bc + "\tZ:AAAAAAAA\t0\t1", bc + "\tZ:" + tags[2] + "\t1\t0"}},
        {"one read moved to another read group",
         {"-1", fixture("lanes.bam"), "-2", fixture("rg_moved.bam"), "--read-groups", "-n"},
         "read\tname\tmate\tread_group\tfile1\tfile2",
         {pairName(60) + "\t1\tlane1\t1\t0", pairName(60) + "\t1\tlane2\t0\t1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-d", "-"});
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << c.fault << ": " << run.err;
        const Listing listing = listingOf(run.out);
        EXPECT_EQ(listing.header, c.header) << c.fault;
        EXPECT_EQ(listing.lines, c.lines) << c.fault;
    }
}

// As sequenced, a read turned into its reverse complement is a read lost and one gained; in
// their canonical form the two are one read.
TEST(PlantedFaults, AReadReverseComplementedDiffersAsSequenced) {
    const std::vector<std::string> inputs = {
        "-1", fixture("R1.fq"), "-2", fixture("revcomp_R1.fq"), "-d", "-"};
    const ToolRun canonical = runTool(inputs);
    EXPECT_EQ(canonical.status, 0) << canonical.err;
    std::vector<std::string> args = inputs;
    args.push_back("--as-sequenced");
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1) << run.err;
    std::istringstream in(run.out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        rows.push_back(fieldsOf(line));
    }
    ASSERT_EQ(rows.size(), 3u) << run.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"read", "file1", "file2"}));
    std::string reversed(rows[1][0].rbegin(), rows[1][0].rend());
    for (char& base : reversed) {
        base = "TGCA"[std::string("ACGT").find(base)];
    }
    EXPECT_EQ(reversed, rows[2][0]);
    const std::vector<std::string> counts = {rows[1][1], rows[1][2], rows[2][1], rows[2][2]};
    EXPECT_TRUE(counts == (std::vector<std::string>{"1", "0", "0", "1"}) ||
                counts == (std::vector<std::string>{"0", "1", "1", "0"}))
        << run.out;
}

TEST(PlantedFaults, TheSummaryCountsEachReadGroupApart) {
    ScratchDir dir;
    const std::string summary = dir.path("lanes.json");
    const std::string multiqc = dir.path("lanes_mqc.json");
    for (const std::string& file : {summary, multiqc}) {
        const ToolRun run = runTool({"-1", fixture("lanes.bam"), "-2", fixture("rg_moved.bam"),
                                     "--tags=RG", "--summary", file});
        EXPECT_EQ(run.status, 1) << run.err;
    }
    const json written = json::parse(readFile(summary));
    EXPECT_EQ(written["read_groups"], json::parse(R"([
        {"read_group": "lane1", "file1_reads": 500, "file2_reads": 499,
         "file1_reads_file2_lacks": 1, "file2_reads_file1_lacks": 0},
        {"read_group": "lane2", "file1_reads": 500, "file2_reads": 501,
         "file1_reads_file2_lacks": 0, "file2_reads_file1_lacks": 1}])"));
    EXPECT_EQ(written["fields"]["read_groups"], true);
    EXPECT_EQ(written["difference"]["file1_read_group"], "lane1");
    EXPECT_EQ(written["difference"]["file2_read_group"], "lane2");
    const json content = json::parse(readFile(multiqc));
    EXPECT_EQ(content["data"]["lanes"]["answer"], "different");
    EXPECT_EQ(content["data"]["lanes read group lane1"]["file2_reads"], 499);
    EXPECT_EQ(content["data"]["lanes read group lane2"]["file2_reads_file1_lacks"], 1);
    EXPECT_EQ(content["data"].size(), 3u);

    // The lanes merged agree with the same lanes merged again, group by group.
    const ToolRun same = runTool({"-1", fixture("lanes.bam"), "-2", fixture("lanes.bam"),
                                  "--read-groups", "--summary", summary});
    EXPECT_EQ(same.status, 0) << same.err;
    const json agreed = json::parse(readFile(summary));
    ASSERT_EQ(agreed["read_groups"].size(), 2u);
    for (const json& group : agreed["read_groups"]) {
        EXPECT_EQ(group["file1_reads"], 500);
        EXPECT_EQ(group["file2_reads"], 500);
        EXPECT_EQ(group["file1_reads_file2_lacks"], 0);
    }
}

// Every field at once, held in memory and written to sorted runs under a small budget (64K
// sends both files to runs: a missing temp dir is then an error): the same listing and the
// same counts of each read group.
TEST(PlantedFaults, AllFieldsGiveTheSameAnswerFromRuns) {
    ScratchDir dir;
    const std::vector<std::string> inputs = {"-1",       fixture("lanes.bam"),
                                             "-2",       fixture("rg_moved.bam"),
                                             "-n",       "-q",
                                             "--tags",   "--read-groups",
                                             "-d",       "-",
                                             "--summary"};
    std::vector<std::string> held = inputs;
    held.push_back(dir.path("held.json"));
    const ToolRun inMemory = runTool(held);
    EXPECT_EQ(inMemory.status, 1) << inMemory.err;
    std::vector<std::string> spilled = inputs;
    spilled.insert(spilled.end(), {dir.path("runs.json"), "-m", "64K", "-T", dir.path("")});
    const ToolRun fromRuns = runTool(spilled);
    EXPECT_EQ(fromRuns.status, 1) << fromRuns.err;
    EXPECT_EQ(fromRuns.out, inMemory.out);
    EXPECT_EQ(listingOf(fromRuns.out).lines.size(), 2u) << fromRuns.out;
    EXPECT_EQ(json::parse(readFile(dir.path("runs.json")))["read_groups"],
              json::parse(readFile(dir.path("held.json")))["read_groups"]);
    std::vector<std::string> noTempDir = spilled;
    noTempDir.back() = dir.path("missing");
    const ToolRun failed = runTool(noTempDir);
    EXPECT_NE(failed.err.find("Exception : [Can't write"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(dir.path("missing")), std::string::npos) << failed.err;
}

} // namespace
