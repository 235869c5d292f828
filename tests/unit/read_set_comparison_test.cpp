/*
 * Compares small read sets that differ and checks the exact report text, with and without escaping
 * of control bytes. One helper produces the report for a read set against ACGT, and the other
 * builds the text it should equal.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "VectorReadSets.hpp"

namespace {

std::string reportOf(const std::string& read, bool escapeControlBytes) {
    std::ostringstream report;
    // The result 1 is expected for sets that differ, so read must not be ACGT itself.
    EXPECT_EQ(compareReadSets({read}, {"ACGT"}, report, escapeControlBytes), 1);
    return report.str();
}

std::string expectedReport(const std::string& shown) {
    return "files first differed at read 0\nfile 1 had: " + shown + "\nfile 2 had: ACGT\n";
}

TEST(ReadSetComparison, ControlBytesAreEscapedOnlyWhenAsked) {
    struct Case {
        std::string byte;
        std::string escaped;
    };
    // The bytes sit on both sides of each limit: 0x1f is escaped and space is not, 0x7f is escaped
    // but ~ and 0x80 are not.
    const std::vector<Case> cases = {
        {std::string(1, '\0'), "\\x00"},
        {"\x01", "\\x01"},
        {"\t", "\\x09"},
        {"\n", "\\x0a"},
        {"\r", "\\x0d"},
        {"\x1b", "\\x1b"},
        {"\x1f", "\\x1f"},
        {" ", " "},
        {"~", "~"},
        {"\x7f", "\\x7f"},
        {"\x80", "\x80"},
        {"\x9b", "\x9b"},
        {"\xff", "\xff"},
    };
    for (const auto& c : cases) {
        const std::string read = "AC" + c.byte + "GT";
        EXPECT_EQ(reportOf(read, true), expectedReport("AC" + c.escaped + "GT"))
            << int(static_cast<unsigned char>(c.byte[0]));
        EXPECT_EQ(reportOf(read, false), expectedReport(read))
            << int(static_cast<unsigned char>(c.byte[0]));
    }
}

TEST(ReadSetComparison, BothReadsOfTheDifferenceAreEscaped) {
    std::ostringstream report;
    EXPECT_EQ(compareReadSets({"A", "C\x1b"}, {"A", "\x1bG"}, report, true), 1);
    EXPECT_EQ(report.str(), "files first differed at read 1\nfile 1 had: C\\x1b\nfile 2 had: "
                            "\\x1bG\n");
}

} // namespace
