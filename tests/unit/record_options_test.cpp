// The options that choose the fields of a record: which forms of them the command line takes,
// the fields each gives, and the faulty values it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/CommandLine.hpp"

namespace {

// The fields a command line of the two inputs and `options` asks for.
RecordFields fieldsOf(std::vector<std::string> options) {
    std::vector<std::string> words = {"CanonicalCompare", "-1", "a.fq"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    RunRequest request;
    SummaryRequest summary;
    EXPECT_TRUE(parseCommandLine(static_cast<int>(argv.size()), argv.data(), request, summary));
    return request.fields;
}

std::string tagsOf(const RecordFields& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        text += (i == 0 ? "" : ",") + std::string(fields.tags[i].begin(), fields.tags[i].end());
    }
    return text;
}

const std::string defaults = "BC,BZ,CB,CR,CY,MI,OX,QT,QX,RX";

TEST(RecordOptions, EachOptionGivesItsFields) {
    struct Case {
        std::vector<std::string> options;
        bool names;
        bool readGroups;
        bool asSequenced;
        std::string tags;
    };
    const std::vector<Case> cases = {
        {{}, false, false, false, ""},
        {{"-n"}, true, false, false, ""},
        {{"--names"}, true, false, false, ""},
        {{"--as-sequenced"}, false, false, true, ""},
        {{"--read-groups"}, false, true, false, ""},
        {{"--tags", "QT,BC,RX"}, false, false, false, "BC,QT,RX"},
        {{"--tags=QT,BC,RX"}, false, false, false, "BC,QT,RX"},
        {{"--tags", "RX,BC,RX,BC"}, false, false, false, "BC,RX"},
        {{"--tags", "xy,X0,Ab"}, false, false, false, "Ab,X0,xy"},
        // RG is the read group, a field of its own, never one of the tags.
        {{"--tags", "RX,RG"}, false, true, false, "RX"},
        {{"--tags=RG"}, false, true, false, ""},
        // Alone, at the end and before another option, it stands for the default list.
        {{"-2", "b.fq", "--tags"}, false, false, false, defaults},
        {{"--tags", "-2", "b.fq"}, false, false, false, defaults},
        {{"--tags", "--names"}, true, false, false, defaults},
        {{"--tags", "-n", "--read-groups"}, true, true, false, defaults},
        {{"-n", "--as-sequenced", "--read-groups", "--tags", "MI", "-q"}, true, true, true, "MI"},
    };
    for (const Case& c : cases) {
        const std::string line = ::testing::PrintToString(c.options);
        const RecordFields fields = fieldsOf(c.options);
        EXPECT_EQ(fields.names, c.names) << line;
        EXPECT_EQ(fields.readGroups, c.readGroups) << line;
        EXPECT_EQ(fields.asSequenced, c.asSequenced) << line;
        EXPECT_EQ(tagsOf(fields), c.tags) << line;
    }
    EXPECT_TRUE(fieldsOf({"-q", "--tags", "BC"}).qualities);
    EXPECT_FALSE(fieldsOf({"--tags", "BC"}).qualities);
}

// A repeated name and RG take no place among the most tags.
TEST(RecordOptions, TheMostTagsAreTakenBesidesRepeatsAndTheReadGroup) {
    std::string list = "RG";
    for (std::size_t i = 0; i < RecordFields::mostTags; ++i) {
        list += std::string(",") + (i < 26 ? 'X' : 'Y') + char('A' + i % 26) + ",XA";
    }
    const RecordFields fields = fieldsOf({"--tags", list});
    EXPECT_EQ(fields.tagCount, RecordFields::mostTags);
    EXPECT_TRUE(fields.readGroups);
    EXPECT_EQ(std::string(fields.tags[0].data(), 2), "XA");
    EXPECT_EQ(std::string(fields.tags[RecordFields::mostTags - 1].data(), 2), "YF");
}

} // namespace
