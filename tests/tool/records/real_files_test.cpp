// Read pairs as users' own tools write them: FASTQ pairs, their unaligned BAMs (samtools
// import), their alignment (bowtie2, sorted by coordinate), its CRAM and merged lanes, made by
// make_fixtures.sh before these tests run, and copies of them with one fault planted each.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "ToolRunner.hpp"

namespace {

const std::string fixtures = RECORD_FIXTURES;

std::string fixture(const std::string& name) {
    return fixtures + "/" + name;
}

// The pairs as the one-file forms hold them: unaligned (mates from /1 /2 names, from CASAVA
// comments, with tags), aligned and sorted, as CRAM, with '=' for bases that match the
// reference, and as two lanes merged.
const std::vector<std::string> singleFiles = {"unaligned.bam", "casava.bam",   "tagged.bam",
                                              "aligned.bam",   "aligned.cram", "calmd.bam",
                                              "lanes.bam"};

TEST(RealFiles, EveryArchivedFormHoldsTheReadsOfThePairs) {
    for (const auto& file : singleFiles) {
        for (const std::vector<std::string>& fields :
             {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
            const ToolRun run = runTool(joined(
                {"-1", fixture("unaligned.bam"), "-2", fixture(file), "-r", fixture("ref.fa")},
                fields));
            EXPECT_EQ(run.status, 0) << file << " " << fields.size() << ": " << run.err;
        }
    }
}

// Without the options that compare them, names, mates, tags and read groups are not part of a
// read: a fault in them alone leaves the reads the same, while a lost mate is a lost read.
TEST(RealFiles, AFaultInTheRecordsFieldsAloneLeavesTheReadsAsTheyWere) {
    struct Case {
        const char* fault;
        std::string original;
        std::string faulty;
        int status;
    };
    const std::vector<Case> cases = {
        {"one mate dropped", "unaligned.bam", "dropped.bam", 1},
        {"one tag value changed", "tagged.bam", "tag_changed.bam", 0},
        {"one read moved to another read group", "lanes.bam", "rg_moved.bam", 0},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool({"-1", fixture(c.original), "-2", fixture(c.faulty), "-q"});
        EXPECT_EQ(run.status, c.status) << c.fault << ": " << run.err;
    }
}

// The name that make_fixtures.sh gives pair i.
std::string pairName(int i) {
    return "SIM:28:FC28:1:1101:" + std::to_string(1000 + i) + ":" + std::to_string(2000 + 7 * i);
}

// The words of a side: its option, then the fixtures it reads.
std::vector<std::string> side(const char* option, const std::vector<std::string>& files) {
    std::vector<std::string> words = {option};
    for (const auto& file : files) {
        words.push_back(fixture(file));
    }
    return words;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, separator)) {
        fields.push_back(field);
    }
    return fields;
}

// A line of a listing: the record's name and mate, its copies in each file, and the value of
// one more column that a case looks at (empty where it looks at none).
struct Listed {
    std::string name;
    std::string mate;
    std::string file1;
    std::string file2;
    std::string shown;

    friend bool operator<(const Listed& a, const Listed& b) {
        return std::tie(a.name, a.mate, a.file1, a.file2, a.shown) <
               std::tie(b.name, b.mate, b.file1, b.file2, b.shown);
    }
    friend bool operator==(const Listed& a, const Listed& b) { return !(a < b) && !(b < a); }
    friend std::ostream& operator<<(std::ostream& out, const Listed& l) {
        return out << "{" << l.name << " mate " << l.mate << ": " << l.file1 << ", " << l.file2
                   << (l.shown.empty() ? "" : ", " + l.shown) << "}";
    }
};

// The lines of a listing, in order. Its columns are found by their headers, so that what is
// checked is what each line says, wherever its column stands.
std::vector<Listed> listedRecords(const std::string& listing, const std::string& shownColumn) {
    const std::vector<std::string> lines = split(listing, '\n');
    if (lines.empty()) {
        ADD_FAILURE() << "the listing is empty";
        return {};
    }
    const std::vector<std::string> header = split(lines[0], '\t');
    const auto column = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        if (at == header.end()) {
            ADD_FAILURE() << "the listing has no column " << name << ": " << lines[0];
        }
        return static_cast<std::size_t>(at - header.begin());
    };
    const std::size_t name = column("name");
    const std::size_t mate = column("mate");
    const std::size_t file1 = column("file1");
    const std::size_t file2 = column("file2");
    const std::size_t shown = shownColumn.empty() ? header.size() : column(shownColumn);
    std::vector<Listed> records;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A column the header lacks reads as the empty field past the line's last.
        std::vector<std::string> fields = split(lines[i], '\t');
        fields.resize(header.size() + 1);
        records.push_back(
            {fields[name], fields[mate], fields[file1], fields[file2], fields[shown]});
    }
    return records;
}

// The FASTQ pairs of the fixtures, by the prefix of their R1 and R2 files: names ending in /1
// and /2, bare names with CASAVA comments, bare names alone, bare names with tags in the
// comments, and the pair that samtools fastq -T wrote back from the unaligned BAM with tags.
const std::vector<std::string> fastqPairs = {"", "casava_", "bare_", "tagged_", "back_"};

std::vector<std::string> pairFiles(const std::string& prefix) {
    return {prefix + "R1.fq", prefix + "R2.fq"};
}

// A FASTQ pair given as the two files of a side, R1 then R2, against each one-file form: the
// name and mate of every record agree, whether the mate comes from the /1 /2 marker, the CASAVA
// comment, the FLAG or the file's place on its side.
TEST(RealFiles, AFastqPairAndEveryArchivedFormAgreeOnNamesAndMates) {
    for (const auto& pair : fastqPairs) {
        for (const auto& file : singleFiles) {
            const ToolRun run =
                runTool(joined(side("-1", pairFiles(pair)),
                               {"-2", fixture(file), "-r", fixture("ref.fa"), "--names"}));
            EXPECT_EQ(run.status, 0) << pair << "R1.fq R2.fq, " << file << ": " << run.err;
        }
    }
}

TEST(RealFiles, TheFieldsEachFormCarriesAgreeAndAFieldOneLacksIsADifference) {
    struct Case {
        const char* what;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::vector<std::string> options;
        int status;
    };
    const std::vector<std::string> tags = {"--names", "-q", "--tags", "BC,RX"};
    const std::vector<std::string> sequenced = {"--names", "-q", "--as-sequenced"};
    const std::vector<std::string> lanes = {"--names", "-q", "--tags", "BC,RX", "--read-groups"};
    const std::vector<Case> cases = {
        {"tags in FASTQ comments vs samtools import -T",
         pairFiles("tagged_"),
         {"tagged.bam"},
         tags,
         0},
        {"tags in FASTQ comments vs bowtie2's records",
         pairFiles("tagged_"),
         {"aligned.bam"},
         tags,
         0},
        {"tags in FASTQ comments vs CRAM", pairFiles("tagged_"), {"aligned.cram"}, tags, 0},
        {"samtools fastq -T vs its BAM", pairFiles("back_"), {"tagged.bam"}, tags, 0},
        {"samtools fastq -T vs the aligned records", pairFiles("back_"), {"aligned.cram"}, tags, 0},
        {"a CASAVA index vs samtools import -i",
         pairFiles("casava_"),
         {"casava.bam"},
         {"--names", "-q", "--tags", "BC"},
         0},
        {"a CASAVA index vs a BC tag",
         pairFiles("casava_"),
         {"aligned.bam"},
         {"--names", "--tags", "BC"},
         0},
        {"a CASAVA comment carries no RX",
         pairFiles("casava_"),
         {"aligned.bam"},
         {"--names", "--tags", "BC,RX"},
         1},
        {"FASTQ without tags vs records with them",
         pairFiles(""),
         {"tagged.bam"},
         {"--names", "--tags", "RX"},
         1},
        {"the lanes back from samtools fastq -T RG,BC,RX",
         pairFiles("lanes_back_"),
         {"lanes.bam"},
         lanes,
         0},
        {"records in read groups vs records in none",
         pairFiles("lanes_back_"),
         {"aligned.bam"},
         lanes,
         1},
        {"the two lanes vs their merge", {"lane1.bam", "lane2.bam"}, {"lanes.bam"}, lanes, 0},
        {"as sequenced: FASTQ vs reverse-strand records",
         pairFiles(""),
         {"aligned.bam"},
         sequenced,
         0},
        {"as sequenced: FASTQ vs CRAM", pairFiles(""), {"aligned.cram"}, sequenced, 0},
        {"as sequenced: aligned vs unaligned", {"aligned.bam"}, {"unaligned.bam"}, sequenced, 0},
        {"/1 /2 names given R2 first", {"R2.fq", "R1.fq"}, {"unaligned.bam"}, {"--names"}, 0},
        {"bare names given R2 first take the wrong mates",
         {"bare_R2.fq", "bare_R1.fq"},
         {"unaligned.bam"},
         {"--names"},
         1},
        {"bare names given R2 first are the same reads",
         {"bare_R2.fq", "bare_R1.fq"},
         {"unaligned.bam"},
         {},
         0},
        {"four files of bare names take no mates from their places",
         {"lane1_R1.fq", "lane1_R2.fq", "lane2_R1.fq", "lane2_R2.fq"},
         {"lanes.bam"},
         {"--names"},
         1},
        {"four files of bare names are the same reads",
         {"lane1_R1.fq", "lane1_R2.fq", "lane2_R1.fq", "lane2_R2.fq"},
         {"lanes.bam"},
         {},
         0},
        {"a CRAM that keeps no names", {"aligned.cram"}, {"lossy_names.cram"}, {"--names"}, 1},
        {"a CRAM that keeps no names keeps the reads",
         {"aligned.cram"},
         {"lossy_names.cram"},
         {"-q"},
         0},
        {"samtools fastq without -T loses the tags",
         pairFiles("notags_"),
         {"tagged.bam"},
         {"--names", "--tags", "BC,RX"},
         1},
        {"samtools fastq without -T keeps names and mates",
         pairFiles("notags_"),
         {"tagged.bam"},
         {"--names", "-q"},
         0},
        // The default tags hold the barcode and the UMI, and none of the aligner's own.
        {"the default tags of FASTQ comments vs bowtie2's records",
         pairFiles("tagged_"),
         {"aligned.bam"},
         {"--names", "-q", "--tags"},
         0},
        {"the default tags of FASTQ comments vs samtools import -T",
         pairFiles("tagged_"),
         {"tagged.bam"},
         {"--names", "-q", "--tags"},
         0},
        {"the default tags of FASTQ comments vs CRAM",
         pairFiles("tagged_"),
         {"aligned.cram"},
         {"--names", "-q", "--tags"},
         0},
        {"the default tags: FASTQ without tags vs records with them",
         pairFiles(""),
         {"tagged.bam"},
         {"--tags", "--names"},
         1},
    };
    // Two threads: on a busy machine, small runs merged on every core take seconds a run, and
    // the test of the planted faults merges them on every core already.
    ScratchDir dir;
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-m", "128K", "-T", dir.path(""), "-t", "2"}};
    for (const auto& c : cases) {
        for (const auto& mode : modes) {
            const ToolRun run =
                runTool(joined(joined(side("-1", c.first), side("-2", c.second)),
                               joined(joined({"-r", fixture("ref.fa")}, c.options), mode)));
            EXPECT_EQ(run.status, c.status)
                << c.what << (mode.empty() ? "" : ", runs") << ": " << run.err;
        }
    }
}

// Each fault planted by make_fixtures.sh is found with the option that compares the field it
// is in, and the listing names exactly the records involved, in memory and with runs on disk;
// without that option the files agree as they did (but for the mate dropped, a read lost).
TEST(RealFiles, EachPlantedFaultIsFoundAndListedByTheRecordsInvolved) {
    struct Case {
        const char* fault;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::vector<std::string> options;     // the options that find it
        std::vector<std::string> lessOptions; // the same without the one for its field
        int statusWithout;
        std::string shownColumn;
        std::vector<Listed> listed;
    };
    const std::string renamed = "SIM:28:FC28:1:1101:1010:2071";
    const std::vector<Case> cases = {
        {"one name changed",
         {"renamed_R1.fq", "R2.fq"},
         {"unaligned.bam"},
         {"--names"},
         {},
         0,
         "",
         {{renamed, "1", "1", "0", ""}, {pairName(10), "1", "0", "1", ""}}},
        {"two reads' mates swapped between pairs",
         {"R1.fq", "swapped_R2.fq"},
         {"unaligned.bam"},
         {"--names"},
         {},
         0,
         "",
         {{pairName(20), "2", "1", "0", ""},
          {pairName(20), "2", "0", "1", ""},
          {pairName(21), "2", "1", "0", ""},
          {pairName(21), "2", "0", "1", ""}}},
        {"one mate dropped",
         {"R1.fq", "R2.fq"},
         {"dropped.bam"},
         {"--names"},
         {},
         1,
         "",
         {{pairName(30), "2", "1", "0", ""}}},
        {"one mate marker lost",
         {"orphan.fq"},
         {"unaligned.bam"},
         {"--names"},
         {},
         0,
         "",
         {{pairName(70), "", "1", "0", ""}, {pairName(70), "1", "0", "1", ""}}},
        {"one read reverse-complemented",
         {"revcomp_R1.fq", "R2.fq"},
         {"aligned.bam"},
         {"--names", "--as-sequenced"},
         {"--names"},
         0,
         "",
         {{pairName(40), "1", "1", "0", ""}, {pairName(40), "1", "0", "1", ""}}},
        {"one tag value changed",
         {"tagged_R1.fq", "tagged_R2.fq"},
         {"tag_changed.bam"},
         {"--names", "--tags", "BC,RX"},
         {"--names", "--tags", "BC"},
         0,
         "RX",
         {{pairName(50), "1", "1", "0", "Z:ACGTCCGA"},
          {pairName(50), "1", "0", "1", "Z:AAAAAAAA"}}},
        {"one read moved to another read group",
         {"lanes.bam"},
         {"rg_moved.bam"},
         {"--names", "--read-groups"},
         {"--names"},
         0,
         "read_group",
         {{pairName(60), "1", "1", "0", "lane1"}, {pairName(60), "1", "0", "1", "lane2"}}},
    };
    struct Mode {
        const char* name;
        std::vector<std::string> options;
    };
    ScratchDir dir;
    const std::string temp = dir.path("");
    const std::vector<Mode> modes = {
        {"in memory", {}}, {"runs on disk", {"-m", "32K", "-T", temp}}, {"with qualities", {"-q"}}};
    for (const auto& c : cases) {
        const std::vector<std::string> sides = joined(side("-1", c.first), side("-2", c.second));
        for (const auto& mode : modes) {
            const std::string listing = dir.path("listing.tsv");
            const ToolRun run =
                runTool(joined(joined(sides, {"-d", listing}), joined(c.options, mode.options)));
            EXPECT_EQ(run.status, 1) << c.fault << ", " << mode.name << ": " << run.err;
            std::vector<Listed> listed = listedRecords(readFile(listing), c.shownColumn);
            std::sort(listed.begin(), listed.end());
            std::vector<Listed> expected = c.listed;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(listed, expected) << c.fault << ", " << mode.name;

            const ToolRun without = runTool(joined(sides, joined(c.lessOptions, mode.options)));
            EXPECT_EQ(without.status, c.statusWithout)
                << c.fault << " without its option, " << mode.name << ": " << without.err;
        }
    }
}

// The reads of each read group, and the copies each file has beyond the other, counted in the
// summary; records of no read group are a group of their own.
TEST(RealFiles, TheSummaryCountsEachReadGroup) {
    struct Group {
        nlohmann::json name; // null: the records of no read group
        int file1Reads;
        int file2Reads;
        int file1Lacks; // copies of file 2's beyond file 1's
        int file2Lacks;
    };
    struct Case {
        const char* what;
        std::vector<std::string> first;
        std::vector<std::string> second;
        int status;
        std::vector<Group> groups;
    };
    const std::vector<Case> cases = {
        {"the lanes against their FASTQ",
         {"lanes.bam"},
         pairFiles("lanes_back_"),
         0,
         {{"lane1", 500, 500, 0, 0}, {"lane2", 500, 500, 0, 0}}},
        {"one read moved to another read group",
         {"lanes.bam"},
         {"rg_moved.bam"},
         1,
         {{"lane1", 500, 499, 0, 1}, {"lane2", 500, 501, 1, 0}}},
        {"records in read groups against records in none",
         {"lane1.bam"},
         {"aligned.bam"},
         1,
         {{nullptr, 0, 1000, 1000, 0}, {"lane1", 500, 0, 0, 500}}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const std::string summaryPath = dir.path("summary.json");
        const ToolRun run = runTool(joined(joined(side("-1", c.first), side("-2", c.second)),
                                           {"--names", "--read-groups", "--summary", summaryPath}));
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        const nlohmann::json summary = nlohmann::json::parse(readFile(summaryPath), nullptr, false);
        ASSERT_TRUE(summary.is_object()) << c.what;
        const nlohmann::json& groups = summary["read_groups"];
        ASSERT_TRUE(groups.is_array()) << c.what << ": " << summary.dump();
        ASSERT_EQ(groups.size(), c.groups.size()) << c.what << ": " << groups.dump();
        for (const auto& expected : c.groups) {
            const auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
                return g["read_group"] == expected.name;
            });
            ASSERT_NE(found, groups.end())
                << c.what << ": " << expected.name << " in " << groups.dump();
            EXPECT_EQ((*found)["file1_reads"], expected.file1Reads)
                << c.what << " " << expected.name;
            EXPECT_EQ((*found)["file2_reads"], expected.file2Reads)
                << c.what << " " << expected.name;
            EXPECT_EQ((*found)["file1_reads_file2_lacks"], expected.file2Lacks)
                << c.what << " " << expected.name;
            EXPECT_EQ((*found)["file2_reads_file1_lacks"], expected.file1Lacks)
                << c.what << " " << expected.name;
        }
    }
}

// The digest lines of each read group of the merged lanes are those of the lanes digested
// apart, so that the merge can be checked lane by lane against digests written before it.
TEST(RealFiles, TheMergedLanesDigestAsTheLanesApart) {
    const auto digests = [](const std::vector<std::string>& files) {
        const ToolRun run = runTool(joined(side("-1", files), {"-s", "--names", "--read-groups"}));
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> found;
        for (const auto& line : split(run.out, '\n')) {
            const std::vector<std::string> fields = split(line, '\t');
            // The kind names the fields it covers; the digest itself is the second word.
            EXPECT_NE(fields[0].find("names"), std::string::npos) << line;
            EXPECT_NE(fields[0].find("read-groups"), std::string::npos) << line;
            found.push_back(fields.size() > 1 ? fields[1] : line);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> merged = digests({"lanes.bam"});
    EXPECT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged, digests({"lane1.bam", "lane2.bam"}));
    EXPECT_NE(digests({"rg_moved.bam"}), merged);
}

// Digests of records with their names: a FASTQ pair and its CRAM give the same sums, and a
// planted fault makes them differ.
TEST(RealFiles, DigestsOfRecordsWithTheirNamesFindTheFaults) {
    struct Case {
        const char* what;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::vector<std::string> options;
        int status;
    };
    const std::vector<Case> cases = {
        {"FASTQ pair and CRAM", pairFiles(""), {"aligned.cram"}, {"--names", "-q"}, 0},
        {"FASTQ pair and CRAM, as sequenced",
         pairFiles(""),
         {"aligned.cram"},
         {"--names", "-q", "--as-sequenced"},
         0},
        {"tags", pairFiles("tagged_"), {"aligned.bam"}, {"--names", "--tags", "BC,RX"}, 0},
        {"one name changed", {"renamed_R1.fq", "R2.fq"}, {"unaligned.bam"}, {"--names"}, 1},
        {"mates swapped", {"R1.fq", "swapped_R2.fq"}, {"unaligned.bam"}, {"--names"}, 1},
        {"one read reverse-complemented",
         {"revcomp_R1.fq", "R2.fq"},
         {"aligned.bam"},
         {"--names", "--as-sequenced"},
         1},
        {"one tag value changed",
         pairFiles("tagged_"),
         {"tag_changed.bam"},
         {"--names", "--tags", "RX"},
         1},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(joined(joined(side("-1", c.first), side("-2", c.second)),
                                           joined({"-s", "-r", fixture("ref.fa")}, c.options)));
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_EQ(run.out.find("canonical-reads/1"), std::string::npos)
            << c.what << ": " << run.out;
    }
}

} // namespace
