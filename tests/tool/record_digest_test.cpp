// Digests of records end to end: the kind that the fields asked for names each line, a line
// for each read group that adds up to the input's digest, and digest files of such kinds read
// back and compared with read files as their reads are.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "ToolRunner.hpp"

namespace {

const std::string header = "@HD\tVN:1.6\n@RG\tID:lane1\n@RG\tID:lane2\n";

std::string samRecord(const std::string& name, int flag, const std::string& bases,
                      const std::string& tags) {
    return name + "\t" + std::to_string(flag) + "\t*\t0\t0\t*\t*\t0\t0\t" + bases + "\t" +
           std::string(bases.size(), 'I') + tags + "\n";
}

// A pair and two single reads in two lanes, and one read without a read group.
std::string lanes(const std::string& secondName = "r2", int firstFlag = 77) {
    return header + samRecord("r1", firstFlag, "ACGTACGTTT", "\tRG:Z:lane1\tBC:Z:AAC") +
           samRecord("r1", 141, "GGGGACGTTT", "\tRG:Z:lane1\tBC:Z:AAC") +
           samRecord(secondName, 4, "TTTTACGTTT", "\tRG:Z:lane2") +
           samRecord("r3", 4, "TTTTACGTTA", "");
}

std::vector<std::vector<std::string>> fieldsOfLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        std::string field;
        while (std::getline(words, field, '\t')) {
            fields.push_back(field);
        }
        lines.push_back(fields);
    }
    return lines;
}

TEST(RecordDigest, EachLineNamesTheFieldsOfItsKind) {
    ScratchDir dir;
    const std::string sam = dir.write("lanes.sam", lanes());
    struct Case {
        std::vector<std::string> options;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {{}, "canonical-reads/1"},
        {{"-q"}, "canonical-records/1"},
        {{"--names"}, "canonical-reads+names+mates/1"},
        {{"-q", "--names", "--tags", "RX,BC"}, "canonical-records+names+mates+tags=BC,RX/1"},
        {{"--as-sequenced"}, "sequenced-reads/1"},
        {{"--as-sequenced", "-q", "--names"}, "sequenced-records+names+mates/1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-s", "-1", sam};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << c.kind << ": " << run.err;
        const auto lines = fieldsOfLines(run.out);
        ASSERT_EQ(lines.size(), 1u) << c.kind;
        ASSERT_EQ(lines[0].size(), 5u) << c.kind;
        EXPECT_EQ(lines[0][0], c.kind);
        EXPECT_EQ(lines[0][2], "4");
        // Read back, the digest file agrees with the reads under the same fields only.
        const std::string digest = dir.write("lanes.digest", run.out);
        std::vector<std::string> compare = {"-1", digest, "-2", sam};
        compare.insert(compare.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(runTool(compare).status, 0) << c.kind;
        if (!c.options.empty()) {
            const ToolRun other = runTool({"-1", digest, "-2", sam});
            EXPECT_EQ(other.status, 1) << c.kind;
            EXPECT_NE(other.err.find("files have digests of different kinds"), std::string::npos)
                << other.err;
        }
    }
}

TEST(RecordDigest, ReadGroupsHaveLinesThatAddUpToTheInputs) {
    ScratchDir dir;
    const std::string sam = dir.write("lanes.sam", lanes());
    const ToolRun run = runTool({"-s", "-1", sam, "--names", "--read-groups"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = fieldsOfLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::vector<std::string> groups = {"*", "RG:Z:lane1", "RG:Z:lane2"};
    const std::vector<std::string> reads = {"1", "2", "1"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 6u);
        EXPECT_EQ(lines[i][0], "canonical-reads+names+mates+read-groups/1");
        EXPECT_EQ(lines[i][4], groups[i]);
        EXPECT_EQ(lines[i][3], std::to_string(10 * std::stoi(reads[i])));
        EXPECT_EQ(lines[i][2], reads[i]);
        EXPECT_EQ(lines[i][5], sam);
    }
    // Each lane digested alone gives its line; the lines of the lanes, concatenated, agree with
    // the merged file, and a lane's read renamed is a difference.
    std::string lanesOneByOne;
    for (const std::string& lane : std::vector<std::string>{"lane1", "lane2", ""}) {
        std::string one = header;
        std::istringstream in(lanes());
        std::string line;
        while (std::getline(in, line)) {
            const bool inLane = lane.empty() ? line.find("RG:Z:") == std::string::npos
                                             : line.find("RG:Z:" + lane) != std::string::npos;
            if (line[0] != '@' && inLane) {
                one += line + "\n";
            }
        }
        const ToolRun laneRun =
            runTool({"-s", "-1", dir.write("one.sam", one), "--names", "--read-groups"});
        ASSERT_EQ(laneRun.status, 0) << laneRun.err;
        const auto laneLines = fieldsOfLines(laneRun.out);
        ASSERT_EQ(laneLines.size(), 1u);
        const std::size_t at = lane == "lane1" ? 1 : lane.empty() ? 0 : 2;
        EXPECT_EQ(laneLines[0][1], lines[at][1]) << lane;
        lanesOneByOne += laneRun.out;
    }
    const std::string digest = dir.write("lanes.digest", lanesOneByOne);
    EXPECT_EQ(runTool({"-1", digest, "-2", sam, "--names", "--read-groups"}).status, 0);
    const std::string renamed = dir.write("renamed.sam", lanes("r2x"));
    const ToolRun differs = runTool({"-1", digest, "-2", renamed, "--names", "--read-groups"});
    EXPECT_EQ(differs.status, 1);
    EXPECT_NE(differs.err.find("files have different digests"), std::string::npos) << differs.err;
    // A digest file of such lines, digested again, gives the same lines, each group summed.
    const ToolRun again = runTool({"-s", "-1", digest, "--names", "--read-groups"});
    ASSERT_EQ(again.status, 0) << again.err;
    const auto againLines = fieldsOfLines(again.out);
    ASSERT_EQ(againLines.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(againLines[i][1], lines[i][1]);
        EXPECT_EQ(againLines[i][4], lines[i][4]);
    }
}

// Digested by read group, the summary holds each group's digest for each input, an input of
// several files summed over them, and MultiQC a row for each group that says whether its
// digests agree.
TEST(RecordDigest, TheSummaryHoldsTheDigestOfEachReadGroup) {
    ScratchDir dir;
    const std::string merged = dir.write("lanes.sam", lanes());
    std::string lane1 = header;
    std::string rest = header;
    std::istringstream in(lanes());
    std::string line;
    while (std::getline(in, line)) {
        if (line[0] != '@') {
            (line.find("RG:Z:lane1") != std::string::npos ? lane1 : rest) += line + "\n";
        }
    }
    const std::string first = dir.write("lane1.sam", lane1);
    const std::string second = dir.write("rest.sam", rest);
    const std::string summaryPath = dir.path("summary.json");
    ToolRun run = runTool(
        {"-s", "-1", merged, "-2", first, second, "--read-groups", "--summary", summaryPath});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json summary = nlohmann::json::parse(readFile(summaryPath));
    const nlohmann::json& groups1 = summary["inputs"][0]["read_groups"];
    ASSERT_EQ(groups1.size(), 3u) << summary.dump();
    EXPECT_EQ(groups1, summary["inputs"][1]["read_groups"]);
    EXPECT_EQ(groups1[0]["read_group"], nullptr);
    EXPECT_EQ(groups1[1]["read_group"], "lane1");
    EXPECT_EQ(groups1[1]["reads"], 2);

    // r2 moved to lane1: the lanes' rows differ, the group without RG agrees.
    std::string movedText = lanes();
    movedText.replace(movedText.find("RG:Z:lane2"), 10, "RG:Z:lane1");
    const std::string moved = dir.write("moved.sam", movedText);
    const std::string rowsPath = dir.path("lanes_mqc.json");
    run = runTool({"-s", "-1", merged, "-2", moved, "--read-groups", "--summary", rowsPath});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json rows = nlohmann::json::parse(readFile(rowsPath))["data"];
    EXPECT_EQ(rows["lanes no read group"]["answer"], "same") << rows.dump();
    EXPECT_EQ(rows["lanes read group lane1"]["answer"], "different");
    EXPECT_EQ(rows["lanes read group lane1"]["file2_reads"], 3);
    EXPECT_EQ(rows["lanes read group lane2"]["answer"], "different");
    EXPECT_EQ(rows["lanes read group lane2"]["file2_reads"], 0);
}

// A pair's mates swapped is no difference; a mate dropped, a name changed or a read group
// changed is, as the comparison of the records finds too.
TEST(RecordDigest, AgreesWithTheComparisonOfTheRecords) {
    ScratchDir dir;
    const std::string sam = dir.write("lanes.sam", lanes());
    struct Case {
        const char* change;
        std::string records;
        int status;
    };
    std::string otherLane = lanes();
    otherLane.replace(otherLane.find("RG:Z:lane2"), 10, "RG:Z:lane1");
    const std::vector<Case> cases = {
        {"nothing", lanes(), 0},
        {"a name", lanes("r2x"), 1},
        {"a mate dropped", lanes("r2", 4), 1},
        {"a read group", otherLane, 1},
    };
    for (const Case& c : cases) {
        const std::string changed = dir.write("changed.sam", c.records);
        const std::vector<std::string> fields = {"--names", "--read-groups", "--tags", "BC"};
        std::vector<std::string> digests = {"-s", "-1", sam, "-2", changed};
        digests.insert(digests.end(), fields.begin(), fields.end());
        std::vector<std::string> records = {"-1", sam, "-2", changed};
        records.insert(records.end(), fields.begin(), fields.end());
        EXPECT_EQ(runTool(digests).status, c.status) << c.change;
        EXPECT_EQ(runTool(records).status, c.status) << c.change;
    }
}

// The hash of an annotated record, as the README tells it: its canonical bases, then its name's
// length, its name and its mate number, its read group and each tag as an optional text, and
// the length of those in four bytes, little-endian.
TEST(RecordDigest, AnAnnotatedRecordHashesAsDocumented) {
    ScratchDir dir;
    // A read whose reverse complement is its canonical form.
    const std::string sam =
        dir.write("one.sam", header + samRecord("r1", 141, "TTTTACGTCA", "\tRG:Z:lane1\tBC:Z:AAC"));
    const std::string canonical = "TGACGTAAAA";
    std::string annotation = std::string("\x02r1\x02", 4) + "\x06lane1" + "\x06Z:AAC";
    const std::string hashed =
        canonical + annotation + std::string(1, char(annotation.size())) + std::string(3, '\0');
    const XXH128_hash_t hash = XXH3_128bits(hashed.data(), hashed.size());
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    const ToolRun run = runTool({"-s", "-1", sam, "--names", "--read-groups", "--tags", "BC"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "canonical-reads+names+mates+read-groups+tags=BC/1\t" + std::string(hex) +
                           "\t1\t10\tRG:Z:lane1\t" + sam + "\n");
}

} // namespace
