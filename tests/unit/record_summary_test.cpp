// What the summary says of a run whose records carry more than their reads: the fields compared,
// the fields of the first difference, and a row for each read group, in JSON and for MultiQC.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "answer/RunSummary.hpp"
#include "input/RecordAnnotation.hpp"

using nlohmann::json;

namespace {

// Run summaries are built by hand here, written to a temporary file by writeRunSummary and parsed
// back as JSON, so the assertions check the output as a consumer would read it. The helper class
// owns the files and removes them when it goes out of scope. The suffix given to it picks the
// layout: ".json" gives nested objects, while "_mqc.json" gives MultiQC content with rows under
// "data" and their columns under "headers". Two builder functions supply a run that differs, which
// some tests use as it is and one alters before writing.
class SummaryFile {
public:
    explicit SummaryFile(const std::string& suffix) {
        // mkstemp overwrites the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/cc-record-summary-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) {
            ::close(fd);
        }
        // The file mkstemp made stays on disk under its own name, which keeps that name reserved.
        // The summary goes to a second path, the same name with the suffix added, so the
        // destructor has two files to unlink.
        scratch_ = pattern;
        path_ = scratch_ + suffix;
    }
    ~SummaryFile() {
        ::unlink(path_.c_str());
        ::unlink(scratch_.c_str());
    }
    const std::string& path() const { return path_; }
    // An empty or malformed summary makes json::parse throw, which fails the calling test.
    json written(const RunSummary& summary) const {
        writeRunSummary(path_, summary);
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }

private:
    std::string scratch_;
    std::string path_;
};

RecordFields namesGroupsAndTags() {
    RecordFields fields;
    fields.names = true;
    fields.readGroups = true;
    // The slot order matters: the tag texts in differingRun are appended in this order, and the
    // summary lists the tags in it.
    fields.tags[0] = {'B', 'C'};
    fields.tags[1] = {'R', 'X'};
    // Has to match the number of slots filled above.
    fields.tagCount = 2;
    return fields;
}

RunSummary differingRun(const RecordFields& fields) {
    RunSummary summary;
    summary.status = 1;
    summary.fields = fields;
    for (int i = 0; i < 2; ++i) {
        summary.inputs[i] = InputSummary{
            "in" + std::to_string(i + 1) + ".bam", true, "BAM", "BGZF", 3, 12, std::nullopt};
    }
    // The fields are packed in a fixed order: name with mate, read group, then one entry for each
    // compared tag. An absent field still takes its place, or the tags after it would be read as
    // the wrong ones.
    std::string first;
    annotation::appendName(first, "r1", 1);
    annotation::appendText(first, "lane1");
    annotation::appendText(first, "Z:ACGT");
    annotation::appendAbsent(first);
    std::string second;
    // Mate 0 means the record has none, and the JSON shows it as null.
    annotation::appendName(second, "r1", 0);
    annotation::appendAbsent(second);
    annotation::appendAbsent(second);
    // A single byte above ASCII, not valid UTF-8 by itself, to test how such bytes reach the JSON.
    annotation::appendText(second, "Z:\xe9");
    // The bases are the same on both sides, so only the packed annotations tell these records
    // apart.
    summary.firstDifference = FirstDifference{2, "ACGT", "ACGT", "", "", first, second};
    // The counts agree with the inputs above: 1 + 2 reads in the first file and 2 + 1 in the
    // second make 3 each. Within a group, reads less those lacking leave the same number on both
    // sides, as 2 - 1 = 1 - 0 for lane1.
    summary.readGroups =
        std::vector<ReadGroupCount>{{std::nullopt, 1, 2, 0, 1}, {std::string("lane1"), 2, 1, 1, 0}};
    return summary;
}

TEST(RecordSummary, SaysWhatWasComparedAndTheFieldsOfTheFirstDifference) {
    const SummaryFile file(".json");
    const json written = file.written(differingRun(namesGroupsAndTags()));
    // Setting names alone turns on "mates" too. In these braces a list of pairs that start with a
    // string becomes an object, while {"BC", "RX"} stays an array.
    EXPECT_EQ(written["fields"], json({{"qualities", false},
                                       {"names", true},
                                       {"mates", true},
                                       {"read_groups", true},
                                       {"as_sequenced", false},
                                       {"ignore_case", false},
                                       {"tags", {"BC", "RX"}}}));
    EXPECT_EQ(written["difference"], json({{"kind", "first differing read"},
                                           {"index", 2},
                                           {"file1_read", "ACGT"},
                                           {"file2_read", "ACGT"},
                                           {"file1_name", "r1"},
                                           {"file1_mate", 1},
                                           {"file1_read_group", "lane1"},
                                           {"file1_tags", {{"BC", "Z:ACGT"}, {"RX", nullptr}}},
                                           {"file2_name", "r1"},
                                           {"file2_mate", nullptr},
                                           {"file2_read_group", nullptr},
                                           // One code point a byte, as reads are.
                                           {"file2_tags", {{"BC", nullptr}, {"RX", "Z:\u00e9"}}}}));
    EXPECT_EQ(written["read_groups"], json::parse(R"([
        {"read_group": null, "file1_reads": 1, "file2_reads": 2,
         "file1_reads_file2_lacks": 0, "file2_reads_file1_lacks": 1},
        {"read_group": "lane1", "file1_reads": 2, "file2_reads": 1,
         "file1_reads_file2_lacks": 1, "file2_reads_file1_lacks": 0}])"));
}

TEST(RecordSummary, AsSequencedAloneIsToldToo) {
    RecordFields fields;
    fields.asSequenced = true;
    RunSummary summary;
    summary.status = 0;
    summary.fields = fields;
    const SummaryFile file(".json");
    const json written = file.written(summary);
    EXPECT_EQ(written["fields"]["as_sequenced"], true);
    // With no tags compared the key is still there, holding an empty array, whereas "read_groups"
    // is left out altogether.
    EXPECT_EQ(written["fields"]["tags"], json::array());
    EXPECT_FALSE(written.contains("read_groups"));
    const SummaryFile multiqc("_mqc.json");
    const json content = multiqc.written(summary);
    // The row is named after the file without "/tmp/" (5 characters) and "_mqc.json" (9): a path
    // of 38 characters gives a name of 24.
    const std::string row = multiqc.path().substr(5, multiqc.path().size() - 5 - 9);
    EXPECT_EQ(content["data"][row]["fields"], "as sequenced");
}

// Bases compared upper-cased are no exact comparison: the summary says so, alone or beside
// other fields.
TEST(RecordSummary, IgnoredCaseIsTold) {
    struct Case {
        bool asSequenced;
        bool qualities;
        const char* text;
    };
    // "canonical" appears only where the reads are not compared as sequenced, and the note on case
    // comes last in both texts.
    for (const Case& c : {Case{false, false, "canonical, case ignored"},
                          Case{true, true, "qualities, as sequenced, case ignored"}}) {
        RunSummary summary;
        summary.status = 0;
        summary.fields.ignoreCase = true;
        summary.fields.asSequenced = c.asSequenced;
        summary.fields.qualities = c.qualities;
        const SummaryFile file(".json");
        const json written = file.written(summary);
        EXPECT_EQ(written["fields"]["ignore_case"], true) << c.text;
        EXPECT_EQ(written["fields"]["as_sequenced"], c.asSequenced) << c.text;
        const SummaryFile multiqc("_mqc.json");
        const json content = multiqc.written(summary);
        const std::string row = multiqc.path().substr(5, multiqc.path().size() - 5 - 9);
        EXPECT_EQ(content["data"][row]["fields"], c.text);
    }
}

TEST(RecordSummary, ForMultiqcAddsARowForEachReadGroup) {
    const SummaryFile file("_mqc.json");
    const json content = file.written(differingRun(namesGroupsAndTags()));
    const std::string row = file.path().substr(5, file.path().size() - 5 - 9); // past "/tmp/"
    // One row for the run and one for each of its two read groups.
    ASSERT_EQ(content["data"].size(), 3u) << content["data"].dump();
    EXPECT_EQ(content["data"][row]["fields"],
              "names and mates, read groups, tags BC RX, canonical");
    // Records without a read group get a row name of their own and an empty "read_group", where
    // the plain JSON has null.
    EXPECT_EQ(content["data"][row + " no read group"], json({{"answer", "different"},
                                                             {"read_group", ""},
                                                             {"file1_reads", 1},
                                                             {"file2_reads", 2},
                                                             {"file1_reads_file2_lacks", 0},
                                                             {"file2_reads_file1_lacks", 1}}));
    EXPECT_EQ(content["data"][row + " read group lane1"]["file1_reads_file2_lacks"], 1);
    EXPECT_EQ(content["data"][row + " read group lane1"]["read_group"], "lane1");
    EXPECT_TRUE(content["headers"].contains("read_group"));
    EXPECT_TRUE(content["headers"].contains("fields"));
}

// A group whose records agree in both files is "same", whatever the other groups hold.
TEST(RecordSummary, AGroupThatAgreesIsTheSame) {
    RunSummary summary = differingRun(namesGroupsAndTags());
    // Only the groups are replaced. The status and the first difference stay, so the run's row
    // still says "different" while this group, with no read lacking on either side, says "same".
    summary.readGroups = std::vector<ReadGroupCount>{{std::string("a"), 2, 2, 0, 0}};
    const SummaryFile file("_mqc.json");
    const json content = file.written(summary);
    const std::string row = file.path().substr(5, file.path().size() - 5 - 9);
    EXPECT_EQ(content["data"][row]["answer"], "different");
    EXPECT_EQ(content["data"][row + " read group a"]["answer"], "same");
}

} // namespace
